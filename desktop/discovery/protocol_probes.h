#pragma once

#include "discovery_types.h"

// The wire probes: each opens one TCP connection, sends its protocol's
// opening message and judges the first answer. No closing message is sent.

class EthernetIpProbe : public IProtocolProbe {
public:
    QString protocolName() const override;
    QList<quint16> defaultPorts() const override;
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class HttpProbe : public IProtocolProbe {
public:
    QString protocolName() const override;
    QList<quint16> defaultPorts() const override;
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class ModbusTcpProbe : public IProtocolProbe {
public:
    QString protocolName() const override;
    QList<quint16> defaultPorts() const override;
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class MqttProbe : public IProtocolProbe {
public:
    QString protocolName() const override;
    QList<quint16> defaultPorts() const override;
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class OpcUaProbe : public IProtocolProbe {
public:
    QString protocolName() const override;
    QList<quint16> defaultPorts() const override;
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class S7Probe : public IProtocolProbe {
public:
    QString protocolName() const override;
    QList<quint16> defaultPorts() const override;
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

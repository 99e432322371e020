#pragma once

#include "discovery_types.h"

// The wire probes: each opens one TCP connection, sends its protocol's
// opening message and judges the first answer. No closing message is sent.

// The part every probe shares: its protocol key and its default ports.
class NamedProbe : public IProtocolProbe {
public:
    NamedProbe(QString protocolName, QList<quint16> defaultPorts);
    QString protocolName() const override;
    QList<quint16> defaultPorts() const override;

private:
    const QString name_;
    const QList<quint16> ports_;
};

class EthernetIpProbe : public NamedProbe {
public:
    EthernetIpProbe();
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class HttpProbe : public NamedProbe {
public:
    HttpProbe();
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class ModbusTcpProbe : public NamedProbe {
public:
    ModbusTcpProbe();
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class MqttProbe : public NamedProbe {
public:
    MqttProbe();
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class OpcUaProbe : public NamedProbe {
public:
    OpcUaProbe();
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

class S7Probe : public NamedProbe {
public:
    S7Probe();
    ProbeResult probe(const QString& host, quint16 port, int timeoutMs) override;
};

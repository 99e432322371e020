#pragma once

#include "discovery_types.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <memory>

struct ProtocolSignature {
    QString protocolName;
    QList<quint16> ports;
    DiscoveredService::Transport transport = DiscoveredService::Tcp;
    double baseConfidence = 0.5;
};

// Which protocols are expected on which port, and how much an open default
// port alone says. Filled before a run and only read during it.
class ProtocolRegistry {
public:
    void registerProtocol(const ProtocolSignature& signature);
    static QString keyForPort(quint16 port, DiscoveredService::Transport transport);
    QList<ProtocolSignature> candidatesForPort(quint16 port, DiscoveredService::Transport transport) const;
    double baseConfidenceForProtocol(const QString& protocolName) const;
    QStringList knownProtocols() const;
    static std::shared_ptr<ProtocolRegistry> createWithDefaults();

private:
    QHash<QString, ProtocolSignature> signatures;
    QMultiHash<QString, QString> portIndex;
};

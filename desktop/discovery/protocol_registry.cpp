#include "protocol_registry.h"

#include <cmath>

void ProtocolRegistry::registerProtocol(const ProtocolSignature& signature)
{
    if (signature.protocolName.trimmed().isEmpty())
        return;
    ProtocolSignature stored = signature;
    if (std::isnan(stored.baseConfidence) || stored.baseConfidence < 0.0)
        stored.baseConfidence = 0.0;
    else if (stored.baseConfidence > 1.0)
        stored.baseConfidence = 1.0;

    const auto old = signatures.constFind(stored.protocolName);
    if (old != signatures.constEnd()) {
        for (const quint16 port : old->ports)
            portIndex.remove(keyForPort(port, old->transport), stored.protocolName);
    }
    signatures.insert(stored.protocolName, stored);
    for (const quint16 port : stored.ports)
        portIndex.insert(keyForPort(port, stored.transport), stored.protocolName);
}

QString ProtocolRegistry::keyForPort(quint16 port, DiscoveredService::Transport transport)
{
    return QStringLiteral("%1:%2").arg(port).arg(DiscoveredService::transportToString(transport));
}

QList<ProtocolSignature> ProtocolRegistry::candidatesForPort(quint16 port, DiscoveredService::Transport transport) const
{
    QList<ProtocolSignature> candidates;
    const QStringList names = portIndex.values(keyForPort(port, transport));
    for (const QString& name : names) {
        const auto signature = signatures.constFind(name);
        if (signature != signatures.constEnd())
            candidates.append(*signature);
    }
    return candidates;
}

double ProtocolRegistry::baseConfidenceForProtocol(const QString& protocolName) const
{
    const auto signature = signatures.constFind(protocolName);
    return signature != signatures.constEnd() ? signature->baseConfidence : 0.2;
}

QStringList ProtocolRegistry::knownProtocols() const
{
    return signatures.keys();
}

std::shared_ptr<ProtocolRegistry> ProtocolRegistry::createWithDefaults()
{
    using T = DiscoveredService;
    auto registry = std::make_shared<ProtocolRegistry>();
    const QList<ProtocolSignature> defaults = {
        {QStringLiteral("modbus_tcp"), {502, 1502}, T::Tcp, 0.75},
        {QStringLiteral("modbus_tcp_tls"), {802}, T::Tcp, 0.7},
        {QStringLiteral("mqtt"), {1883, 1884, 9001}, T::Tcp, 0.75},
        {QStringLiteral("mqtt_tls"), {8883}, T::Tcp, 0.7},
        {QStringLiteral("opc_ua"), {4840}, T::Tcp, 0.8},
        {QStringLiteral("http"), {80}, T::Tcp, 0.65},
        {QStringLiteral("https"), {443}, T::Tcp, 0.65},
        {QStringLiteral("s7"), {102}, T::Tcp, 0.75},
        {QStringLiteral("ethernet_ip"), {44818}, T::Tcp, 0.8},
        {QStringLiteral("bacnet_ip"), {47808}, T::Udp, 0.75},
        {QStringLiteral("dnp3"), {20000}, T::Tcp, 0.75},
    };
    for (const ProtocolSignature& signature : defaults)
        registry->registerProtocol(signature);
    return registry;
}

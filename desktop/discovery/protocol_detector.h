#pragma once

#include "discovery_types.h"
#include "protocol_registry.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>

// Turns the open ports of one host into protocol services, and with active
// probing confirms them on the wire.
class ProtocolDetector {
public:
    ProtocolDetector(std::shared_ptr<ProtocolRegistry> registry, QList<std::shared_ptr<IProtocolProbe>> probes);

    QList<DiscoveredService> detect(const QString& host, const QList<PortScanResult>& results, int timeoutMs,
                                    bool enableActiveProbing, const QStringList& enabledProtocols) const;
    void appendPortInferenceServices(const PortScanResult& result, const QStringList& enabledProtocols,
                                     QList<DiscoveredService>* services) const;
    void runActiveProbe(const QString& host, int timeoutMs, DiscoveredService* service) const;
    bool isProtocolEnabled(const QString& protocolName, const QStringList& enabledProtocols) const;
    bool shouldSkipActiveProbe(const QString& protocolName) const;
    DiscoveredService buildInferredService(const PortScanResult& result, const ProtocolSignature& signature) const;
    DiscoveredService buildUnknownService(const PortScanResult& result) const;

private:
    std::shared_ptr<ProtocolRegistry> registry;
    QHash<QString, std::shared_ptr<IProtocolProbe>> probes;
};

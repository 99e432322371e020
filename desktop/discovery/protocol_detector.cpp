#include "protocol_detector.h"

#include "discovery_logging.h"

#include <algorithm>

ProtocolDetector::ProtocolDetector(std::shared_ptr<ProtocolRegistry> registry,
                                   QList<std::shared_ptr<IProtocolProbe>> probes)
    : registry(registry ? std::move(registry) : ProtocolRegistry::createWithDefaults())
{
    for (const std::shared_ptr<IProtocolProbe>& probe : probes) {
        if (probe)
            this->probes.insert(probe->protocolName(), probe);
    }
}

QList<DiscoveredService> ProtocolDetector::detect(const QString& host, const QList<PortScanResult>& results,
                                                  int timeoutMs, bool enableActiveProbing,
                                                  const QStringList& enabledProtocols) const
{
    QList<DiscoveredService> services;
    for (const PortScanResult& result : results) {
        if (result.open)
            appendPortInferenceServices(result, enabledProtocols, &services);
    }
    if (enableActiveProbing) {
        for (DiscoveredService& service : services)
            runActiveProbe(host, timeoutMs, &service);
    }
    return services;
}

void ProtocolDetector::appendPortInferenceServices(const PortScanResult& result, const QStringList& enabledProtocols,
                                                   QList<DiscoveredService>* services) const
{
    if (services == nullptr)
        return;
    const QList<ProtocolSignature> candidates = registry->candidatesForPort(result.port, result.transport);
    if (candidates.isEmpty()) {
        services->append(buildUnknownService(result));
        return;
    }
    for (const ProtocolSignature& candidate : candidates) {
        if (isProtocolEnabled(candidate.protocolName, enabledProtocols))
            services->append(buildInferredService(result, candidate));
    }
}

void ProtocolDetector::runActiveProbe(const QString& host, int timeoutMs, DiscoveredService* service) const
{
    if (service == nullptr || shouldSkipActiveProbe(service->protocolName))
        return;
    const std::shared_ptr<IProtocolProbe> probe = probes.value(service->protocolName);
    if (!probe)
        return;
    const int probeTimeoutMs = std::max(timeoutMs, 350) - 150;
    const ProbeResult result = probe->probe(host, service->port, probeTimeoutMs);
    if (result.confirmed) {
        service->confidence = std::max(service->confidence, result.confidence);
        service->detectionMethod = DiscoveredService::ActiveProbe;
        service->details = result.details;
        qCInfo(lcProtocolDetector) << "Probe confirmed" << host << service->protocolName << service->port
                                   << service->confidence;
    } else {
        service->details = QStringLiteral("Port signature only; probe inconclusive: %1").arg(result.details);
    }
}

bool ProtocolDetector::isProtocolEnabled(const QString& protocolName, const QStringList& enabledProtocols) const
{
    return enabledProtocols.isEmpty() || enabledProtocols.contains(protocolName, Qt::CaseInsensitive);
}

bool ProtocolDetector::shouldSkipActiveProbe(const QString& protocolName) const
{
    return protocolName == QLatin1String("http") || protocolName == QLatin1String("https");
}

DiscoveredService ProtocolDetector::buildInferredService(const PortScanResult& result,
                                                         const ProtocolSignature& signature) const
{
    DiscoveredService service;
    service.port = result.port;
    service.transport = result.transport;
    service.protocolName = signature.protocolName;
    service.confidence = signature.baseConfidence;
    service.detectionMethod = DiscoveredService::PortInference;
    service.details = QStringLiteral("Matched known default port");
    return service;
}

DiscoveredService ProtocolDetector::buildUnknownService(const PortScanResult& result) const
{
    DiscoveredService service;
    service.port = result.port;
    service.transport = result.transport;
    service.protocolName = QStringLiteral("unknown");
    service.confidence = 0.3;
    service.detectionMethod = DiscoveredService::PortInference;
    service.details = QStringLiteral("Open port with no known signature");
    return service;
}

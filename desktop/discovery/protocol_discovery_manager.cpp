#include "protocol_discovery_manager.h"

#include "protocol_probes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Ports of S7, DNP3, EtherNet/IP and BACnet/IP: devices behind them may react
// badly to stray connections, so a safe scan leaves them alone.
bool isSafeModeExcludedPort(quint16 port)
{
    return port == 102 || port == 20000 || port == 44818 || port == 47808;
}

} // namespace

ProtocolDiscoveryManager::ProtocolDiscoveryManager(std::unique_ptr<NetworkScanner> networkScanner,
                                                   std::unique_ptr<PortScanner> portScanner,
                                                   std::unique_ptr<ProtocolDetector> detector,
                                                   std::shared_ptr<ProtocolRegistry> registry, QObject* parent)
    : QObject(parent)
    , networkScanner(std::move(networkScanner))
    , portScanner(std::move(portScanner))
    , detector(std::move(detector))
    , registry(std::move(registry))
{
    qRegisterMetaType<DiscoveredDevice>("DiscoveredDevice");
    qRegisterMetaType<QList<DiscoveredDevice>>("QList<DiscoveredDevice>");
    if (!this->registry)
        this->registry = ProtocolRegistry::createWithDefaults();
    if (!this->networkScanner)
        this->networkScanner = std::make_unique<NetworkScanner>(nullptr, nullptr);
    if (!this->portScanner)
        this->portScanner = std::make_unique<PortScanner>(nullptr);
    if (!this->detector) {
        const QList<std::shared_ptr<IProtocolProbe>> probes = {
            std::make_shared<HttpProbe>(),  std::make_shared<EthernetIpProbe>(), std::make_shared<MqttProbe>(),
            std::make_shared<ModbusTcpProbe>(), std::make_shared<OpcUaProbe>(),  std::make_shared<S7Probe>(),
        };
        this->detector = std::make_unique<ProtocolDetector>(this->registry, probes);
    }
    connect(&watcher, &QFutureWatcherBase::finished, this, &ProtocolDiscoveryManager::onPipelineFinished);
}

ProtocolDiscoveryManager::~ProtocolDiscoveryManager()
{
    if (watcher.isRunning()) {
        cancelFlag.store(true);
        watcher.waitForFinished();
    }
}

void ProtocolDiscoveryManager::startDiscovery(const DiscoveryConfig& config)
{
    if (isRunning()) {
        emit discoveryFailed(QStringLiteral("Discovery is already running"));
        return;
    }
    QString error;
    if (!config.isValid(&error)) {
        emit discoveryFailed(QStringLiteral("Invalid discovery config: %1").arg(error));
        return;
    }
    cancelFlag.store(false);
    completionPending = true;
    emit progressChanged(0, QStringLiteral("starting"));
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                        [this, config] { return runDiscovery(config); }));
}

void ProtocolDiscoveryManager::cancel()
{
    if (isRunning())
        cancelFlag.store(true);
}

bool ProtocolDiscoveryManager::isRunning() const
{
    return watcher.isRunning() || completionPending;
}

bool ProtocolDiscoveryManager::isCancelled() const
{
    return cancelFlag.load();
}

QList<DiscoveredDevice> ProtocolDiscoveryManager::lastResults() const
{
    return results;
}

QJsonDocument ProtocolDiscoveryManager::exportResultsToJson(const QList<DiscoveredDevice>& devices) const
{
    QJsonArray array;
    for (const DiscoveredDevice& device : devices)
        array.append(device.toJsonObject());
    return QJsonDocument(QJsonObject{{QStringLiteral("devices"), array}});
}

QList<PortTarget> ProtocolDiscoveryManager::activeTargetsForConfig(const DiscoveryConfig& config) const
{
    QList<PortTarget> targets = PortScanner::defaultKnownTargets();
    if (config.scanMode == DiscoveryConfig::Safe)
        targets = filterSafeTargets(targets);
    if (!config.enabledProtocols.isEmpty())
        targets = filterTargetsByEnabledProtocols(targets, config.enabledProtocols);
    return targets;
}

QList<PortTarget> ProtocolDiscoveryManager::filterSafeTargets(const QList<PortTarget>& targets) const
{
    QList<PortTarget> kept;
    for (const PortTarget& target : targets) {
        if (!isSafeModeExcludedPort(target.port))
            kept.append(target);
    }
    return kept;
}

QList<PortTarget> ProtocolDiscoveryManager::filterTargetsByEnabledProtocols(const QList<PortTarget>& targets,
                                                                            const QStringList& enabledProtocols) const
{
    QList<PortTarget> kept;
    for (const PortTarget& target : targets) {
        const QList<ProtocolSignature> candidates = registry->candidatesForPort(target.port, target.transport);
        for (const ProtocolSignature& candidate : candidates) {
            if (enabledProtocols.contains(candidate.protocolName, Qt::CaseInsensitive)) {
                kept.append(target);
                break;
            }
        }
    }
    return kept;
}

QList<quint16> ProtocolDiscoveryManager::buildTcpFallbackPorts(const QList<PortTarget>& targets) const
{
    QList<quint16> ports;
    for (const PortTarget& target : targets) {
        if (target.transport == DiscoveredService::Tcp)
            ports.append(target.port);
    }
    return ports;
}

QList<DiscoveredDevice> ProtocolDiscoveryManager::discoverDevicesForConfig(const DiscoveryConfig& config,
                                                                           const QList<PortTarget>& targets)
{
    emit progressChanged(15, QStringLiteral("discovering devices"));
    return networkScanner->discoverDevices(config, buildTcpFallbackPorts(targets), &cancelFlag);
}

QList<DiscoveredDevice> ProtocolDiscoveryManager::runDiscovery(DiscoveryConfig config)
{
    const QList<PortTarget> targets = activeTargetsForConfig(config);
    QList<DiscoveredDevice> devices = discoverDevicesForConfig(config, targets);
    if (cancelFlag.load())
        return {};
    if (devices.isEmpty()) {
        emit progressChanged(100, QStringLiteral("no devices found"));
        return {};
    }
    const int total = static_cast<int>(devices.size());
    for (int i = 0; i < total; ++i) {
        if (cancelFlag.load())
            return {};
        DiscoveredDevice& device = devices[i];
        emit progressChanged(progressForDeviceIndex(i, total), QStringLiteral("scanning %1").arg(device.ipAddress));
        const QList<PortScanResult> portResults = scanPortsForDevice(device.ipAddress, targets, config);
        device.services = detectProtocolsForDevice(device.ipAddress, portResults, config);
        emit deviceDiscovered(device);
    }
    emit progressChanged(100, QStringLiteral("completed"));
    return devices;
}

QList<PortScanResult> ProtocolDiscoveryManager::scanPortsForDevice(const QString& ip, const QList<PortTarget>& targets,
                                                                   const DiscoveryConfig& config)
{
    return portScanner->scan(ip, targets, config.timeoutMs, config.maxConcurrentRequests, &cancelFlag);
}

QList<DiscoveredService> ProtocolDiscoveryManager::detectProtocolsForDevice(const QString& ip,
                                                                            const QList<PortScanResult>& results,
                                                                            const DiscoveryConfig& config) const
{
    return detector->detect(ip, results, config.timeoutMs, config.enableActiveProbing, config.enabledProtocols);
}

int ProtocolDiscoveryManager::progressForDeviceIndex(int index, int total) const
{
    if (total < 1)
        return 20;
    return 20 + (70 * (index + 1)) / total;
}

void ProtocolDiscoveryManager::onPipelineFinished()
{
    completionPending = false;
    if (cancelFlag.load()) {
        emit discoveryFailed(QStringLiteral("Discovery cancelled"));
        return;
    }
    results = watcher.result();
    emit discoveryCompleted(results);
}

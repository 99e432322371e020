#pragma once

#include "discovery_types.h"
#include "network_scanner.h"
#include "port_scanner.h"
#include "protocol_detector.h"
#include "protocol_registry.h"

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QObject>

#include <atomic>
#include <memory>

// Runs one discovery at a time on the global thread pool: host discovery, then
// a port scan and protocol detection per host. Every run ends with exactly one
// of discoveryCompleted or discoveryFailed, on the manager's thread.
class ProtocolDiscoveryManager : public QObject {
    Q_OBJECT

public:
    ProtocolDiscoveryManager(std::unique_ptr<NetworkScanner> networkScanner, std::unique_ptr<PortScanner> portScanner,
                             std::unique_ptr<ProtocolDetector> detector, std::shared_ptr<ProtocolRegistry> registry,
                             QObject* parent = nullptr);
    ~ProtocolDiscoveryManager() override;

    void startDiscovery(const DiscoveryConfig& config);
    void cancel();
    bool isRunning() const;
    bool isCancelled() const;
    QList<DiscoveredDevice> lastResults() const;
    QJsonDocument exportResultsToJson(const QList<DiscoveredDevice>& devices) const;

    QList<PortTarget> activeTargetsForConfig(const DiscoveryConfig& config) const;
    QList<PortTarget> filterSafeTargets(const QList<PortTarget>& targets) const;
    QList<PortTarget> filterTargetsByEnabledProtocols(const QList<PortTarget>& targets,
                                                      const QStringList& enabledProtocols) const;
    QList<quint16> buildTcpFallbackPorts(const QList<PortTarget>& targets) const;
    QList<DiscoveredDevice> discoverDevicesForConfig(const DiscoveryConfig& config, const QList<PortTarget>& targets);
    QList<DiscoveredDevice> runDiscovery(DiscoveryConfig config);
    QList<PortScanResult> scanPortsForDevice(const QString& ip, const QList<PortTarget>& targets,
                                             const DiscoveryConfig& config);
    QList<DiscoveredService> detectProtocolsForDevice(const QString& ip, const QList<PortScanResult>& results,
                                                      const DiscoveryConfig& config) const;
    int progressForDeviceIndex(int index, int total) const;

signals:
    void progressChanged(int percent, const QString& step);
    void deviceDiscovered(const DiscoveredDevice& device);
    void discoveryCompleted(const QList<DiscoveredDevice>& devices);
    void discoveryFailed(const QString& error);

private:
    void onPipelineFinished();

    std::unique_ptr<NetworkScanner> networkScanner;
    std::unique_ptr<PortScanner> portScanner;
    std::unique_ptr<ProtocolDetector> detector;
    std::shared_ptr<ProtocolRegistry> registry;
    QFutureWatcher<QList<DiscoveredDevice>> watcher;
    QList<DiscoveredDevice> results;
    std::atomic<bool> cancelFlag{false};
    // From a start until its completion handler ran: the pipeline may have
    // returned while its finished signal still waits in the event queue, and a
    // start in between would swallow that run's outcome.
    bool completionPending = false;
};

#pragma once

#include "discovery_types.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <utility>

class QThreadPool;

// Reads the operating system's neighbour table.
class INeighborTableProvider {
public:
    virtual ~INeighborTableProvider() = default;
    virtual QList<DiscoveredDevice> neighbors(int timeoutMs) = 0;
};

// Tells whether a TCP connection to host:port succeeds; called from several
// pool threads at once.
class ITcpConnectChecker {
public:
    virtual ~ITcpConnectChecker() = default;
    virtual bool isReachable(const QString& host, quint16 port, int timeoutMs) = 0;
};

struct Ipv4Cidr {
    quint32 network = 0;
    quint32 mask = 0;
    quint32 broadcast = 0;
    bool valid = false;
};

bool parseIpv4Cidr(const QString& text, Ipv4Cidr* out);

// Finds the hosts of one IPv4 subnet: the neighbour table's entries inside it,
// then TCP connections to the addresses the table did not yield.
class NetworkScanner : public QObject {
    Q_OBJECT

public:
    NetworkScanner(std::shared_ptr<INeighborTableProvider> provider, std::shared_ptr<ITcpConnectChecker> checker,
                   QObject* parent = nullptr);

    QList<DiscoveredDevice> discoverDevices(const DiscoveryConfig& config, const QList<quint16>& tcpPorts,
                                            std::atomic<bool>* cancel) const;
    static QStringList enumerateHosts(const QString& subnetRange, DiscoveryConfig::ScanMode mode);
    static bool isIpInSubnet(const QString& ip, const QString& subnetRange);

    QHash<QString, DiscoveredDevice> collectNeighborDevices(const DiscoveryConfig& config) const;
    QList<quint16> resolveReachabilityPorts(const QList<quint16>& ports) const;
    int resolveReachabilityTimeoutMs(int timeoutMs) const;
    QList<QFuture<std::pair<QString, bool>>> probeCandidateHosts(const QStringList& hosts, const QList<quint16>& ports,
                                                                 int timeoutMs, QThreadPool* pool,
                                                                 const QHash<QString, DiscoveredDevice>& known,
                                                                 std::atomic<bool>* cancel) const;
    void collectReachableHostDevices(QList<QFuture<std::pair<QString, bool>>>* futures,
                                     QHash<QString, DiscoveredDevice>* devices) const;
    bool shouldCancel(std::atomic<bool>* cancel) const;

private:
    std::shared_ptr<INeighborTableProvider> provider_;
    std::shared_ptr<ITcpConnectChecker> checker_;
};

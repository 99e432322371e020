#include "network_scanner.h"

#include "discovery_logging.h"
#include "neighbor_table_parser.h"
#include "process_policy.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The neighbour table of a busy subnet is a few hundred lines; anything far
// beyond is not a neighbour table.
constexpr qsizetype kMaxNeighborOutputBytes = 4 * 1024 * 1024;

// Debian puts arp in /usr/sbin, which is not on an ordinary user's PATH.
const char* const kSystemArpPath = "/usr/sbin/arp";

ProcessPolicy::LaunchPlan planArpLaunch()
{
    ProcessPolicy::LaunchPlan plan = ProcessPolicy::PlanProgramLaunch(QStringLiteral("arp"));
    if (!QFileInfo(plan.program).isFile())
        plan = ProcessPolicy::PlanProgramLaunch(QString::fromLatin1(kSystemArpPath));
    return plan;
}

class QtNeighborTableProvider : public INeighborTableProvider {
public:
    QList<DiscoveredDevice> neighbors(int timeoutMs) override
    {
        const ProcessPolicy::LaunchPlan plan = planArpLaunch();
        if (!plan.ok)
            return {};
        QProcess process;
        ProcessPolicy::PrepareChild(process);
        process.start(plan.program, {QStringLiteral("-an")}, QIODevice::ReadWrite);
        if (!process.waitForFinished(timeoutMs)) {
            if (process.processId() > 0)
                ProcessPolicy::KillProcessTree(process.processId());
            process.waitForFinished(100);
            return {};
        }
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput().left(kMaxNeighborOutputBytes));
        const QString error = QString::fromLocal8Bit(process.readAllStandardError().left(kMaxNeighborOutputBytes));
        return parseNeighborTable(output + QLatin1Char('\n') + error);
    }
};

bool connectOnce(const QString& host, quint16 port, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.disconnectFromHost();
    return true;
}

class QtTcpConnectChecker : public ITcpConnectChecker {
public:
    bool isReachable(const QString& host, quint16 port, int timeoutMs) override
    {
        if (connectOnce(host, port, timeoutMs))
            return true;
        QThread::msleep(10);
        if (connectOnce(host, port, timeoutMs))
            return true;
        QThread::msleep(10);
        return false;
    }
};

// Hosts are scanned and reported in address order, whatever order the
// neighbour table and the host checks gave them in.
QList<DiscoveredDevice> sortedByAddress(QList<DiscoveredDevice> devices)
{
    std::sort(devices.begin(), devices.end(), [](const DiscoveredDevice& a, const DiscoveredDevice& b) {
        return QHostAddress(a.ipAddress).toIPv4Address() < QHostAddress(b.ipAddress).toIPv4Address();
    });
    return devices;
}

} // namespace

bool parseIpv4Cidr(const QString& text, Ipv4Cidr* out)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    bool numeric = false;
    const int prefix = parts.at(1).toInt(&numeric, 10);
    if (!numeric || prefix < 1 || prefix > 30)
        return false;
    const QHostAddress address(parts.at(0));
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    if (out == nullptr)
        return true;
    const quint32 mask = 0xFFFFFFFFu << (32 - prefix);
    const quint32 numericAddress = address.toIPv4Address();
    out->mask = mask;
    out->network = numericAddress & mask;
    out->broadcast = numericAddress | ~mask;
    out->valid = true;
    return true;
}

NetworkScanner::NetworkScanner(std::shared_ptr<INeighborTableProvider> provider,
                               std::shared_ptr<ITcpConnectChecker> checker, QObject* parent)
    : QObject(parent)
    , provider_(provider ? std::move(provider) : std::make_shared<QtNeighborTableProvider>())
    , checker_(checker ? std::move(checker) : std::make_shared<QtTcpConnectChecker>())
{
}

QList<DiscoveredDevice> NetworkScanner::discoverDevices(const DiscoveryConfig& config, const QList<quint16>& tcpPorts,
                                                        std::atomic<bool>* cancel) const
{
    QHash<QString, DiscoveredDevice> devices = collectNeighborDevices(config);
    const QStringList hosts = enumerateHosts(config.subnetRange, config.scanMode);
    if (hosts.isEmpty())
        return sortedByAddress(devices.values());
    const QList<quint16> ports = resolveReachabilityPorts(tcpPorts);
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, config.maxConcurrentRequests));
    QList<QFuture<std::pair<QString, bool>>> futures =
        probeCandidateHosts(hosts, ports, resolveReachabilityTimeoutMs(config.timeoutMs), &pool, devices, cancel);
    collectReachableHostDevices(&futures, &devices);
    qCInfo(lcNetworkScanner) << "Network discovery yielded" << devices.size() << "devices";
    return sortedByAddress(devices.values());
}

QStringList NetworkScanner::enumerateHosts(const QString& subnetRange, DiscoveryConfig::ScanMode mode)
{
    Ipv4Cidr cidr;
    if (!parseIpv4Cidr(subnetRange, &cidr))
        return {};
    const quint32 first = cidr.network + 1;
    const quint32 last = cidr.broadcast - 1;
    if (first >= cidr.broadcast)
        return {};
    const quint32 count = last - first + 1;

    const bool takeAll = (mode == DiscoveryConfig::Safe && count < 255) ||
                         (mode == DiscoveryConfig::Standard && count < 1025);
    quint32 limit = 128;
    if (mode == DiscoveryConfig::Deep)
        limit = 4096;
    else if (mode == DiscoveryConfig::Standard)
        limit = 512;

    QStringList hosts;
    if (takeAll || count <= limit) {
        hosts.reserve(static_cast<qsizetype>(count));
        for (quint32 address = first; address <= last; ++address)
            hosts.append(QHostAddress(address).toString());
        return hosts;
    }
    const double step = static_cast<double>(count) / static_cast<double>(limit);
    QSet<quint32> taken;
    for (quint32 j = 0; j < limit; ++j) {
        const quint32 address = std::clamp(first + static_cast<quint32>(step * j), first, last);
        if (taken.contains(address))
            continue;
        taken.insert(address);
        hosts.append(QHostAddress(address).toString());
    }
    return hosts;
}

bool NetworkScanner::isIpInSubnet(const QString& ip, const QString& subnetRange)
{
    Ipv4Cidr cidr;
    if (!parseIpv4Cidr(subnetRange, &cidr) || !cidr.valid)
        return false;
    const QHostAddress address(ip);
    return address.protocol() == QAbstractSocket::IPv4Protocol && (address.toIPv4Address() & cidr.mask) == cidr.network;
}

QHash<QString, DiscoveredDevice> NetworkScanner::collectNeighborDevices(const DiscoveryConfig& config) const
{
    QHash<QString, DiscoveredDevice> devices;
    const QList<DiscoveredDevice> neighbors = provider_->neighbors(config.timeoutMs);
    for (const DiscoveredDevice& device : neighbors) {
        if (isIpInSubnet(device.ipAddress, config.subnetRange))
            devices.insert(device.ipAddress, device);
    }
    return devices;
}

QList<quint16> NetworkScanner::resolveReachabilityPorts(const QList<quint16>& ports) const
{
    if (!ports.isEmpty())
        return ports;
    return {80, 443, 502, 1883, 4840};
}

int NetworkScanner::resolveReachabilityTimeoutMs(int timeoutMs) const
{
    return std::max(120, timeoutMs / 2);
}

QList<QFuture<std::pair<QString, bool>>> NetworkScanner::probeCandidateHosts(
    const QStringList& hosts, const QList<quint16>& ports, int timeoutMs, QThreadPool* pool,
    const QHash<QString, DiscoveredDevice>& known, std::atomic<bool>* cancel) const
{
    QList<QFuture<std::pair<QString, bool>>> futures;
    if (pool == nullptr)
        return futures;
    const std::shared_ptr<ITcpConnectChecker> checker = checker_;
    for (const QString& host : hosts) {
        if (shouldCancel(cancel))
            break;
        if (known.contains(host))
            continue;
        futures.append(QtConcurrent::run(pool, [this, checker, host, ports, timeoutMs, cancel] {
            QThread::msleep(3);
            for (const quint16 port : ports) {
                if (shouldCancel(cancel))
                    return std::make_pair(host, false);
                if (checker->isReachable(host, port, timeoutMs))
                    return std::make_pair(host, true);
            }
            return std::make_pair(host, false);
        }));
    }
    return futures;
}

void NetworkScanner::collectReachableHostDevices(QList<QFuture<std::pair<QString, bool>>>* futures,
                                                 QHash<QString, DiscoveredDevice>* devices) const
{
    if (futures == nullptr || devices == nullptr)
        return;
    for (QFuture<std::pair<QString, bool>>& future : *futures) {
        const std::pair<QString, bool> outcome = future.result();
        if (!outcome.second)
            continue;
        DiscoveredDevice device;
        device.ipAddress = outcome.first;
        devices->insert(outcome.first, device);
    }
}

bool NetworkScanner::shouldCancel(std::atomic<bool>* cancel) const
{
    return cancel != nullptr && cancel->load();
}

// The manager's run life cycle with scripted stages: validation, progress,
// refusal while running, chained runs, cancellation and destruction mid-run.
#include "protocol_discovery_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using T = DiscoveredService;

class FixedNeighbors : public INeighborTableProvider {
public:
    explicit FixedNeighbors(QStringList hosts) : hosts_(std::move(hosts)) {}
    QList<DiscoveredDevice> neighbors(int) override
    {
        QList<DiscoveredDevice> devices;
        for (const QString& host : hosts_) {
            DiscoveredDevice device;
            device.ipAddress = host;
            devices.append(device);
        }
        return devices;
    }

private:
    QStringList hosts_;
};

// Every connection attempt takes delayMs and fails; counts the attempts.
class SlowClosedChecker : public ITcpConnectChecker {
public:
    explicit SlowClosedChecker(int delayMs) : delayMs_(delayMs) {}
    bool isReachable(const QString&, quint16, int) override
    {
        QThread::msleep(delayMs_);
        QMutexLocker lock(&mutex_);
        ++attempts_;
        return false;
    }
    int attempts() const
    {
        QMutexLocker lock(&mutex_);
        return attempts_;
    }

private:
    int delayMs_;
    mutable QMutex mutex_;
    int attempts_ = 0;
};

class OpenPorts : public IPortReachability {
public:
    explicit OpenPorts(QList<quint16> open) : open_(std::move(open)) {}
    bool checkTcp(const QString&, quint16 port, int, QString* details) override
    {
        *details = QStringLiteral("TCP connect succeeded");
        return open_.contains(port);
    }
    bool checkUdp(const QString&, quint16 port, int, QString* details) override
    {
        *details = QStringLiteral("No UDP response");
        return open_.contains(port);
    }

private:
    QList<quint16> open_;
};

struct Harness {
    std::shared_ptr<SlowClosedChecker> checker;
    std::unique_ptr<ProtocolDiscoveryManager> manager;
};

Harness makeManager(QStringList neighbors, int checkDelayMs = 0, QList<quint16> open = {502})
{
    Harness harness;
    harness.checker = std::make_shared<SlowClosedChecker>(checkDelayMs);
    auto scanner = std::make_unique<NetworkScanner>(std::make_shared<FixedNeighbors>(std::move(neighbors)),
                                                    harness.checker);
    auto ports = std::make_unique<PortScanner>(std::make_shared<OpenPorts>(std::move(open)));
    harness.manager = std::make_unique<ProtocolDiscoveryManager>(std::move(scanner), std::move(ports), nullptr,
                                                                 nullptr);
    return harness;
}

DiscoveryConfig config(const char* subnet = "10.7.0.0/29")
{
    DiscoveryConfig c;
    c.subnetRange = QString::fromLatin1(subnet);
    c.timeoutMs = 100;
    c.maxConcurrentRequests = 16;
    return c;
}

bool waitUntil(const std::function<bool()>& condition, int limitMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QList<std::pair<int, QString>> progressOf(const QSignalSpy& spy)
{
    QList<std::pair<int, QString>> steps;
    for (const QList<QVariant>& arguments : spy)
        steps.append({arguments.at(0).toInt(), arguments.at(1).toString()});
    return steps;
}

TEST(DiscoveryManager, TargetsPerModeAndEnabledList)
{
    Harness harness = makeManager({});
    ProtocolDiscoveryManager& manager = *harness.manager;
    auto ports = [](const QList<PortTarget>& targets) {
        QList<quint16> list;
        for (const PortTarget& target : targets)
            list.append(target.port);
        return list;
    };
    DiscoveryConfig c = config();
    c.enabledProtocols = {"modbus_tcp", "mqtt", "mqtt_tls", "opc_ua", "http", "modbus_tcp_tls"};
    for (const auto mode : {DiscoveryConfig::Safe, DiscoveryConfig::Standard, DiscoveryConfig::Deep}) {
        c.scanMode = mode;
        EXPECT_EQ(ports(manager.activeTargetsForConfig(c)),
                  QList<quint16>({502, 1502, 802, 1883, 1884, 8883, 9001, 4840, 80}));
    }
    c.enabledProtocols.clear();
    c.scanMode = DiscoveryConfig::Safe;
    EXPECT_EQ(ports(manager.activeTargetsForConfig(c)),
              QList<quint16>({502, 1502, 802, 1883, 1884, 8883, 9001, 4840, 80, 443}));
    c.scanMode = DiscoveryConfig::Deep;
    const QList<PortTarget> all = manager.activeTargetsForConfig(c);
    EXPECT_EQ(all.size(), 14);
    EXPECT_EQ(manager.buildTcpFallbackPorts(all).size(), 13);
    EXPECT_FALSE(manager.buildTcpFallbackPorts(all).contains(47808));
    c.enabledProtocols = {"BACNET_IP"};
    const QList<PortTarget> bacnet = manager.activeTargetsForConfig(c);
    ASSERT_EQ(bacnet.size(), 1);
    EXPECT_EQ(bacnet[0].transport, T::Udp);
    EXPECT_TRUE(manager.buildTcpFallbackPorts(bacnet).isEmpty());
    c.scanMode = DiscoveryConfig::Safe;
    EXPECT_TRUE(manager.activeTargetsForConfig(c).isEmpty());

    EXPECT_EQ(manager.progressForDeviceIndex(0, 0), 20);
    EXPECT_EQ(manager.progressForDeviceIndex(0, 1), 90);
    const QJsonObject empty = manager.exportResultsToJson({}).object();
    EXPECT_EQ(empty.keys(), QStringList({"devices"}));
    EXPECT_TRUE(empty.value("devices").toArray().isEmpty());
}

TEST(DiscoveryManager, RefusalsAreSynchronousAndStartNothing)
{
    Harness harness = makeManager({"10.7.0.2"});
    ProtocolDiscoveryManager& manager = *harness.manager;
    QSignalSpy failed(&manager, &ProtocolDiscoveryManager::discoveryFailed);
    QSignalSpy progress(&manager, &ProtocolDiscoveryManager::progressChanged);
    DiscoveryConfig bad = config();
    bad.timeoutMs = 99;
    manager.startDiscovery(bad);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), "Invalid discovery config: timeoutMs must be within [100, 10000]");
    EXPECT_FALSE(manager.isRunning());
    EXPECT_TRUE(progress.isEmpty());

    // A cancel while idle does not touch the next run.
    manager.cancel();
    EXPECT_FALSE(manager.isCancelled());
    QSignalSpy completed(&manager, &ProtocolDiscoveryManager::discoveryCompleted);
    manager.startDiscovery(config());
    manager.startDiscovery(config());
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[1][0].toString(), "Discovery is already running");
    ASSERT_TRUE(waitUntil([&] { return completed.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(completed.size(), 1);
    EXPECT_EQ(failed.size(), 2);
}

TEST(DiscoveryManager, ProgressDevicesAndResults)
{
    Harness harness = makeManager({"10.7.0.4", "10.7.0.2", "10.7.0.3"});
    ProtocolDiscoveryManager& manager = *harness.manager;
    QSignalSpy progress(&manager, &ProtocolDiscoveryManager::progressChanged);
    QSignalSpy devices(&manager, &ProtocolDiscoveryManager::deviceDiscovered);
    QSignalSpy completed(&manager, &ProtocolDiscoveryManager::discoveryCompleted);
    manager.startDiscovery(config());
    EXPECT_TRUE(manager.isRunning());
    ASSERT_TRUE(waitUntil([&] { return completed.size() == 1; }));
    EXPECT_FALSE(manager.isRunning());

    const QList<std::pair<int, QString>> expected = {
        {0, "starting"},          {15, "discovering devices"}, {43, "scanning 10.7.0.2"},
        {66, "scanning 10.7.0.3"}, {90, "scanning 10.7.0.4"},   {100, "completed"}};
    EXPECT_EQ(progressOf(progress), expected);
    EXPECT_EQ(devices.size(), 3);
    const auto found = completed[0][0].value<QList<DiscoveredDevice>>();
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].ipAddress, "10.7.0.2");
    ASSERT_EQ(found[0].services.size(), 1);
    EXPECT_EQ(found[0].services[0].protocolName, "modbus_tcp");
    EXPECT_EQ(manager.lastResults().size(), 3);
    const QJsonArray exported = manager.exportResultsToJson(found).object().value("devices").toArray();
    ASSERT_EQ(exported.size(), 3);
    EXPECT_EQ(exported[2].toObject().value("ipAddress").toString(), "10.7.0.4");
}

TEST(DiscoveryManager, NothingFoundCompletesEmpty)
{
    Harness harness = makeManager({});
    ProtocolDiscoveryManager& manager = *harness.manager;
    QSignalSpy progress(&manager, &ProtocolDiscoveryManager::progressChanged);
    QSignalSpy completed(&manager, &ProtocolDiscoveryManager::discoveryCompleted);
    manager.startDiscovery(config("10.7.0.0/30"));
    ASSERT_TRUE(waitUntil([&] { return completed.size() == 1; }));
    EXPECT_TRUE(completed[0][0].value<QList<DiscoveredDevice>>().isEmpty());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progressOf(progress).last(), std::make_pair(100, QString("no devices found")));
}

// The desktop scans several subnets by starting the next run from the handler
// of the previous run's end, successful or not.
TEST(DiscoveryManager, RunsChainFromTheEndHandlers)
{
    Harness harness = makeManager({"10.7.0.2", "10.7.1.2"});
    ProtocolDiscoveryManager& manager = *harness.manager;
    QStringList pending = {"10.7.1.0/29", "10.7.1.0/8", "10.7.0.0/29"};
    QStringList outcomes;
    auto next = [&] {
        if (!pending.isEmpty()) {
            DiscoveryConfig c = config();
            c.subnetRange = pending.takeFirst();
            manager.startDiscovery(c);
        }
    };
    QObject::connect(&manager, &ProtocolDiscoveryManager::discoveryCompleted, &manager,
                     [&](const QList<DiscoveredDevice>& devices) {
                         outcomes.append(QStringLiteral("completed %1").arg(devices.value(0).ipAddress));
                         next();
                     });
    QObject::connect(&manager, &ProtocolDiscoveryManager::discoveryFailed, &manager, [&](const QString& error) {
        outcomes.append(error);
        next();
    });
    manager.startDiscovery(config());
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; })) << outcomes.join(" | ").toStdString();
    EXPECT_EQ(outcomes, QStringList({"completed 10.7.0.2", "completed 10.7.1.2",
                                     "Invalid discovery config: subnetRange must not hold more than 65534 hosts "
                                     "(prefix /16 or longer)",
                                     "completed 10.7.0.2"}));
    EXPECT_FALSE(manager.isRunning());
}

TEST(DiscoveryManager, CancelInTheHostPhase)
{
    // Every host check takes 100 ms: the host phase of a /24 lasts seconds.
    Harness harness = makeManager({}, 100);
    ProtocolDiscoveryManager& manager = *harness.manager;
    QSignalSpy completed(&manager, &ProtocolDiscoveryManager::discoveryCompleted);
    QSignalSpy progress(&manager, &ProtocolDiscoveryManager::progressChanged);
    QSignalSpy failed(&manager, &ProtocolDiscoveryManager::discoveryFailed);
    DiscoveryConfig c = config("10.7.0.0/24");
    c.maxConcurrentRequests = 8;
    manager.startDiscovery(c);
    ASSERT_TRUE(waitUntil([&] { return progress.size() >= 2; }));
    QThread::msleep(150);
    QElapsedTimer timer;
    timer.start();
    manager.cancel();
    EXPECT_TRUE(manager.isCancelled());
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 5000));
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(failed[0][0].toString(), "Discovery cancelled");
    for (const auto& step : progressOf(progress))
        EXPECT_FALSE(step.second.startsWith("scanning")) << step.second.toStdString();
    EXPECT_TRUE(completed.isEmpty());
    EXPECT_FALSE(manager.isRunning());
}

TEST(DiscoveryManager, CancelKeepsTheLastCompletedResults)
{
    Harness harness = makeManager({"10.7.0.2"}, 100);
    ProtocolDiscoveryManager& manager = *harness.manager;
    QSignalSpy completed(&manager, &ProtocolDiscoveryManager::discoveryCompleted);
    QSignalSpy failed(&manager, &ProtocolDiscoveryManager::discoveryFailed);
    manager.startDiscovery(config("10.7.0.0/30"));
    ASSERT_TRUE(waitUntil([&] { return completed.size() == 1; }));
    ASSERT_EQ(manager.lastResults().size(), 1);
    manager.startDiscovery(config("10.7.0.0/24"));
    manager.cancel();
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
    ASSERT_EQ(manager.lastResults().size(), 1);
    EXPECT_EQ(manager.lastResults()[0].ipAddress, "10.7.0.2");
}

TEST(DiscoveryManager, DestroyingMidRunWaitsForThePipeline)
{
    Harness harness = makeManager({}, 50);
    QSignalSpy progress(harness.manager.get(), &ProtocolDiscoveryManager::progressChanged);
    DiscoveryConfig c = config("10.7.0.0/24");
    c.maxConcurrentRequests = 4;
    harness.manager->startDiscovery(c);
    ASSERT_TRUE(waitUntil([&] { return progress.size() >= 2; }));
    QElapsedTimer timer;
    timer.start();
    harness.manager.reset();  // blocks until the pipeline returned; the sanitizer sees any use after free
    EXPECT_LT(timer.elapsed(), 2000);
    const int attemptsAfter = harness.checker->attempts();
    QThread::msleep(200);
    EXPECT_EQ(harness.checker->attempts(), attemptsAfter);
}

} // namespace

// Host enumeration, the neighbour table and the host checks, with a scripted
// neighbour table and connection checker; the default neighbour reader runs
// stand-ins for arp that the child-process policy approves.
#include "neighbor_table_parser.h"
#include "network_scanner.h"
#include "process_policy.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct EnumerationCase {
    const char* subnet;
    DiscoveryConfig::ScanMode mode;
    int count;
    const char* first;
    const char* second;
};

class HostEnumeration : public ::testing::TestWithParam<EnumerationCase> {};

TEST_P(HostEnumeration, CountsAndSpacing)
{
    const EnumerationCase& c = GetParam();
    const QStringList hosts = NetworkScanner::enumerateHosts(QString::fromLatin1(c.subnet), c.mode);
    ASSERT_EQ(hosts.size(), c.count);
    if (c.count == 0)
        return;
    EXPECT_EQ(hosts.at(0).toStdString(), c.first);
    EXPECT_EQ(hosts.at(1).toStdString(), c.second);
    EXPECT_EQ(QSet<QString>(hosts.begin(), hosts.end()).size(), hosts.size());
    for (const QString& host : hosts)
        ASSERT_TRUE(NetworkScanner::isIpInSubnet(host, QString::fromLatin1(c.subnet))) << host.toStdString();
}

using M = DiscoveryConfig;
INSTANTIATE_TEST_SUITE_P(
    Cases, HostEnumeration,
    ::testing::Values(EnumerationCase{"10.1.2.0/30", M::Safe, 2, "10.1.2.1", "10.1.2.2"},
                      EnumerationCase{"10.1.2.3/24", M::Safe, 254, "10.1.2.1", "10.1.2.2"},
                      EnumerationCase{"10.1.2.0/24", M::Standard, 254, "10.1.2.1", "10.1.2.2"},
                      EnumerationCase{"10.1.2.0/24", M::Deep, 254, "10.1.2.1", "10.1.2.2"},
                      // step 510 / 128 = 3.984375: network + 1, then network + 1 + 3
                      EnumerationCase{"10.1.2.0/23", M::Safe, 128, "10.1.2.1", "10.1.2.4"},
                      EnumerationCase{"10.1.2.0/23", M::Standard, 510, "10.1.2.1", "10.1.2.2"},
                      EnumerationCase{"10.1.0.0/22", M::Standard, 1022, "10.1.0.1", "10.1.0.2"},
                      EnumerationCase{"10.1.0.0/21", M::Standard, 512, "10.1.0.1", "10.1.0.4"},
                      EnumerationCase{"10.1.0.0/20", M::Deep, 4094, "10.1.0.1", "10.1.0.2"},
                      EnumerationCase{"10.1.0.0/19", M::Deep, 4096, "10.1.0.1", "10.1.0.2"},
                      EnumerationCase{"10.1.2.0/24", static_cast<M::ScanMode>(7), 128, "10.1.2.1", "10.1.2.2"},
                      EnumerationCase{"10.1.2.0/31", M::Safe, 0, "", ""},
                      EnumerationCase{"garbage", M::Safe, 0, "", ""}));

TEST(NetworkScanner, CidrAndDerivedSettings)
{
    Ipv4Cidr cidr;
    ASSERT_TRUE(parseIpv4Cidr(" 10.1.2.3/24 ", &cidr));
    EXPECT_EQ(QHostAddress(cidr.network).toString(), "10.1.2.0");
    EXPECT_EQ(QHostAddress(cidr.broadcast).toString(), "10.1.2.255");
    EXPECT_EQ(cidr.mask, 0xFFFFFF00u);
    Ipv4Cidr untouched;
    for (const char* bad : {"10.1.2.3", "10.1.2.3/0", "10.1.2.3/31", "fe80::1/64", "10.1.2.3/24/1"})
        EXPECT_FALSE(parseIpv4Cidr(QString::fromLatin1(bad), &untouched)) << bad;
    EXPECT_FALSE(untouched.valid);
    EXPECT_FALSE(NetworkScanner::isIpInSubnet("10.1.3.1", "10.1.2.0/24"));
    EXPECT_FALSE(NetworkScanner::isIpInSubnet("not an address", "10.1.2.0/24"));

    NetworkScanner scanner(nullptr, nullptr);
    EXPECT_EQ(scanner.resolveReachabilityTimeoutMs(450), 225);
    EXPECT_EQ(scanner.resolveReachabilityTimeoutMs(650), 325);
    EXPECT_EQ(scanner.resolveReachabilityTimeoutMs(900), 450);
    EXPECT_EQ(scanner.resolveReachabilityTimeoutMs(100), 120);
    EXPECT_EQ(scanner.resolveReachabilityTimeoutMs(200), 120);
    EXPECT_EQ(scanner.resolveReachabilityPorts({}), QList<quint16>({80, 443, 502, 1883, 4840}));
    EXPECT_EQ(scanner.resolveReachabilityPorts({4840}), QList<quint16>({4840}));
}

TEST(NeighborTable, OnlyResolvedEntriesAreHosts)
{
    const QString output = QStringLiteral(
        "? (198.18.42.10) at 02:00:0a:00:00:0A [ether] on br0\n"
        "? (198.18.42.11) at <incomplete> on br0\n"
        "? (198.18.42.12) at 0:1a:2b:3:4:5 [ether] on br0\n"
        "? (198.18.42.13) at (incomplete) on en0\n"
        "? (198.18.42.14) at 02-00-0E-00-00-0e [ether] PERM on br0\n"
        "arp: in 3 entries no match found.\n"
        "? (300.18.42.15) at 02:00:00:00:00:0f [ether] on br0\n"
        "\n"
        "? (198.18.42.10) at 02:00:0a:00:00:ff [ether] on br0\n");
    QList<DiscoveredDevice> devices = parseNeighborTable(output);
    std::sort(devices.begin(), devices.end(),
              [](const DiscoveredDevice& a, const DiscoveredDevice& b) { return a.ipAddress < b.ipAddress; });
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].ipAddress, "198.18.42.10");
    EXPECT_EQ(devices[0].macAddress, "02:00:0a:00:00:ff");  // the later line wins
    EXPECT_EQ(devices[1].ipAddress, "198.18.42.12");
    EXPECT_EQ(devices[1].macAddress, "");  // complete, but not in the two-digit form
    EXPECT_EQ(devices[2].ipAddress, "198.18.42.14");
    EXPECT_EQ(devices[2].macAddress, "02-00-0E-00-00-0e");
}

class FixedNeighbors : public INeighborTableProvider {
public:
    explicit FixedNeighbors(QList<DiscoveredDevice> devices) : devices_(std::move(devices)) {}
    QList<DiscoveredDevice> neighbors(int timeoutMs) override
    {
        lastTimeoutMs = timeoutMs;
        return devices_;
    }
    int lastTimeoutMs = 0;

private:
    QList<DiscoveredDevice> devices_;
};

// Answers from a table of (host, port) pairs and records every attempt.
class ScriptedChecker : public ITcpConnectChecker {
public:
    explicit ScriptedChecker(QSet<QString> open, int delayMs = 0) : open_(std::move(open)), delayMs_(delayMs) {}
    bool isReachable(const QString& host, quint16 port, int timeoutMs) override
    {
        if (delayMs_ > 0)
            QThread::msleep(delayMs_);
        QMutexLocker lock(&mutex_);
        attempts_.append(QStringLiteral("%1:%2").arg(host).arg(port));
        lastTimeoutMs_ = timeoutMs;
        return open_.contains(QStringLiteral("%1:%2").arg(host).arg(port));
    }
    QStringList attempts() const
    {
        QMutexLocker lock(&mutex_);
        return attempts_;
    }
    int lastTimeoutMs() const
    {
        QMutexLocker lock(&mutex_);
        return lastTimeoutMs_;
    }

private:
    QSet<QString> open_;
    int delayMs_;
    mutable QMutex mutex_;
    QStringList attempts_;
    int lastTimeoutMs_ = 0;
};

DiscoveredDevice neighbor(const char* ip, const char* mac)
{
    DiscoveredDevice device;
    device.ipAddress = QString::fromLatin1(ip);
    device.macAddress = QString::fromLatin1(mac);
    return device;
}

DiscoveryConfig subnetConfig(const char* subnet)
{
    DiscoveryConfig config;
    config.subnetRange = QString::fromLatin1(subnet);
    config.maxConcurrentRequests = 8;
    return config;
}

TEST(NetworkScanner, NeighborsAndConnectedHostsInAddressOrder)
{
    auto provider = std::make_shared<FixedNeighbors>(
        QList<DiscoveredDevice>{neighbor("10.9.0.20", "02:00:00:00:00:14"), neighbor("10.9.1.5", "02:00:00:00:00:99"),
                                neighbor("10.9.0.3", "")});
    auto checker = std::make_shared<ScriptedChecker>(QSet<QString>{"10.9.0.9:4840", "10.9.0.20:502"});
    NetworkScanner scanner(provider, checker);
    const DiscoveryConfig config = subnetConfig("10.9.0.0/27");
    const QList<DiscoveredDevice> devices = scanner.discoverDevices(config, {502, 4840}, nullptr);

    EXPECT_EQ(provider->lastTimeoutMs, 450);
    ASSERT_EQ(devices.size(), 3);  // 10.9.1.5 lies outside the subnet
    EXPECT_EQ(devices[0].ipAddress, "10.9.0.3");
    EXPECT_EQ(devices[1].ipAddress, "10.9.0.9");
    EXPECT_EQ(devices[1].macAddress, "");
    EXPECT_EQ(devices[2].ipAddress, "10.9.0.20");
    EXPECT_EQ(devices[2].macAddress, "02:00:00:00:00:14");

    const QStringList attempts = checker->attempts();
    EXPECT_EQ(checker->lastTimeoutMs(), 225);
    // Neighbour-table hosts are never connected to; others stop at their first open port.
    EXPECT_FALSE(attempts.contains("10.9.0.20:502"));
    EXPECT_FALSE(attempts.contains("10.9.0.3:502"));
    EXPECT_TRUE(attempts.contains("10.9.0.9:502"));
    EXPECT_TRUE(attempts.contains("10.9.0.9:4840"));
    EXPECT_EQ(attempts.size(), (30 - 2) * 2);
}

TEST(NetworkScanner, CancelStopsLaunchingAndEndsRunningChecks)
{
    auto provider = std::make_shared<FixedNeighbors>(QList<DiscoveredDevice>{neighbor("10.9.0.7", "")});
    auto checker = std::make_shared<ScriptedChecker>(QSet<QString>{}, 20);
    NetworkScanner scanner(provider, checker);
    DiscoveryConfig config = subnetConfig("10.9.0.0/24");
    config.maxConcurrentRequests = 2;
    std::atomic<bool> cancel{false};
    QThread* canceller = QThread::create([&cancel] {
        QThread::msleep(150);
        cancel.store(true);
    });
    canceller->start();
    const QList<DiscoveredDevice> devices = scanner.discoverDevices(config, {80, 443, 502}, &cancel);
    canceller->wait();
    delete canceller;
    // The neighbour-table host found before the cancel is still returned.
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].ipAddress, "10.9.0.7");
    EXPECT_LT(checker->attempts().size(), 30);
}

// A stand-in for arp in a directory of its own, which the policy is told to trust.
class ArpStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ProcessPolicy::Settings settings;
        settings.enabled = true;
        settings.trustedExecutableDirs = {dir_.path()};
        ProcessPolicy::Configure(settings);
    }
    void TearDown() override { ProcessPolicy::Configure(ProcessPolicy::Settings{}); }

    void writeArp(const QByteArray& script)
    {
        QFile file(QDir(dir_.path()).filePath("arp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::ExeOther);
    }

    QTemporaryDir dir_;
};

TEST_F(ArpStandIn, OutputIsReadWithTheSingleArgument)
{
    writeArp("#!/bin/sh\n"
             "[ \"$*\" = \"-an\" ] || exit 3\n"
             "echo '? (198.18.42.10) at 02:00:0a:00:00:0a [ether] on br0'\n"
             "echo '? (198.18.42.11) at <incomplete> on br0'\n"
             "echo '? (198.18.43.12) at 02:00:0a:00:00:0c [ether] on br0'\n"
             "echo '? (198.18.42.13) at 02:00:0a:00:00:0d [ether] on br0' >&2\n");
    NetworkScanner scanner(nullptr, nullptr);
    const QHash<QString, DiscoveredDevice> devices = scanner.collectNeighborDevices(subnetConfig("198.18.42.0/24"));
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices.value("198.18.42.10").macAddress, "02:00:0a:00:00:0a");
    EXPECT_EQ(devices.value("198.18.42.13").macAddress, "02:00:0a:00:00:0d");
}

TEST_F(ArpStandIn, AHangingArpIsKilledAtTheTimeout)
{
    const QString pidFile = QDir(dir_.path()).filePath("pid");
    writeArp(QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 30\n").arg(pidFile).toUtf8());
    NetworkScanner scanner(nullptr, nullptr);
    DiscoveryConfig config = subnetConfig("198.18.42.0/24");
    config.timeoutMs = 300;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(scanner.collectNeighborDevices(config).isEmpty());
    EXPECT_LT(timer.elapsed(), 2000);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString procEntry = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(file.readAll().trimmed()));
    // The child was reaped, so no process of that id is left (not even a zombie).
    EXPECT_FALSE(QFile::exists(procEntry));
}

TEST_F(ArpStandIn, ARefusedArpGivesNoNeighbours)
{
    // The trusted directory holds no arp and /usr/sbin is not trusted.
    NetworkScanner scanner(nullptr, nullptr);
    EXPECT_TRUE(scanner.collectNeighborDevices(subnetConfig("198.18.42.0/24")).isEmpty());
}

} // namespace

// Whole discovery runs over a private /24 of namespaced hosts with real peers
// on their default ports, a planted neighbour entry and silent addresses; and
// host discovery when the neighbour table cannot be read.
#include "private_network.h"
#include "process_policy.h"
#include "protocol_discovery_manager.h"
#include "protocol_probes.h"
#include "test_lan.h"
#include "test_peers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>

namespace {

struct RunOutcome {
    bool completed = false;
    QString error;
    QList<DiscoveredDevice> devices;
    QStringList steps;
    qint64 elapsedMs = 0;
};

RunOutcome runManager(const DiscoveryConfig& config, int limitMs = 60000)
{
    RunOutcome outcome;
    QElapsedTimer timer;
    timer.start();
    ProtocolDiscoveryManager manager(nullptr, nullptr, nullptr, nullptr);
    bool ended = false;
    QObject::connect(&manager, &ProtocolDiscoveryManager::progressChanged, &manager,
                     [&](int, const QString& step) { outcome.steps.append(step); });
    QObject::connect(&manager, &ProtocolDiscoveryManager::discoveryCompleted, &manager,
                     [&](const QList<DiscoveredDevice>& devices) {
                         outcome.completed = true;
                         outcome.devices = devices;
                         ended = true;
                     });
    QObject::connect(&manager, &ProtocolDiscoveryManager::discoveryFailed, &manager, [&](const QString& error) {
        outcome.error = error;
        ended = true;
    });
    manager.startDiscovery(config);
    while (!ended && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    outcome.elapsedMs = timer.elapsed();
    return outcome;
}

// "address: port/transport protocol confidence method details" per service;
// a device without services is listed with its address alone.
QStringList describe(const QJsonArray& devices)
{
    QStringList lines;
    for (const QJsonValue& value : devices) {
        const QJsonObject device = value.toObject();
        const QJsonArray services = device.value("services").toArray();
        if (services.isEmpty())
            lines.append(device.value("ipAddress").toString());
        for (const QJsonValue& serviceValue : services) {
            const QJsonObject service = serviceValue.toObject();
            lines.append(QStringLiteral("%1: %2/%3 %4 %5 %6 %7")
                             .arg(device.value("ipAddress").toString())
                             .arg(service.value("port").toInt())
                             .arg(service.value("transport").toString(), service.value("protocolName").toString())
                             .arg(service.value("confidence").toDouble())
                             .arg(service.value("detectionMethod").toString(), service.value("details").toString()));
        }
    }
    return lines;
}

QJsonArray devicesJson(const QList<DiscoveredDevice>& devices)
{
    return ProtocolDiscoveryManager(nullptr, nullptr, nullptr, nullptr)
        .exportResultsToJson(devices)
        .object()
        .value("devices")
        .toArray();
}

constexpr int kModbus = 10;
constexpr int kMqttOpen = 11;
constexpr int kMqttClosed = 12;
constexpr int kOpcUa = 13;
constexpr int kAdapter = 14;
constexpr int kS7 = 15;
constexpr int kHttp = 16;
constexpr int kPlanted = 200;
const char* const kPlantedMac = "02:00:00:00:00:c8";

const QStringList kExpectedServices = {
    "198.18.42.10: 502/tcp modbus_tcp 0.95 active_probe Valid Modbus TCP response",
    "198.18.42.11: 1883/tcp mqtt 0.95 active_probe Valid MQTT CONNACK response",
    "198.18.42.12: 1883/tcp mqtt 0.95 active_probe Valid MQTT CONNACK response",
    "198.18.42.13: 4840/tcp opc_ua 0.9 active_probe OPC UA handshake response",
    "198.18.42.14: 44818/tcp ethernet_ip 0.99 active_probe Valid EtherNet/IP RegisterSession response",
    "198.18.42.15: 102/tcp s7 0.95 active_probe Valid ISO-on-TCP connection confirm",
    "198.18.42.16: 80/tcp http 0.65 port_inference Matched known default port",
    "198.18.42.16: 47808/udp bacnet_ip 0.75 port_inference Matched known default port",
    "198.18.42.200",
};

TEST(LanDiscovery, StandardScanWithProbingFindsEveryPeerAndNoPhantoms)
{
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ(MissingNpmPeers(), "");

    TestLan lan;
    QString error;
    ASSERT_TRUE(lan.create(&error)) << error.toStdString();
    for (const int host : {kModbus, kMqttOpen, kMqttClosed, kOpcUa, kAdapter, kS7, kHttp})
        ASSERT_TRUE(lan.addHost(host, &error)) << error.toStdString();
    ASSERT_TRUE(lan.plantNeighbor(kPlanted, kPlantedMac, &error)) << error.toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::unique_ptr<PeerProcess>> peers;
    peers.push_back(startPeer(modbusPeer(TestLan::address(kModbus)), lan.enter(kModbus)));
    peers.push_back(startPeer(mosquittoPeer(dir, true), lan.enter(kMqttOpen)));
    peers.push_back(startPeer(mosquittoPeer(dir, false), lan.enter(kMqttClosed)));
    peers.push_back(startPeer(opcUaPeer(), lan.enter(kOpcUa)));
    peers.push_back(startPeer(adapterPeer(TestLan::address(kAdapter)), lan.enter(kAdapter)));
    peers.push_back(startPeer(s7Peer(), lan.enter(kS7)));
    peers.push_back(startPeer(httpPeer(TestLan::address(kHttp), dir), lan.enter(kHttp)));
    peers.push_back(startPeer(udpEchoPeer(47808), lan.enter(kHttp)));
    for (const auto& peer : peers)
        ASSERT_TRUE(peer->waitUntilReady()) << peer->output().toStdString();
    const std::pair<int, quint16> listeners[] = {{kModbus, 502}, {kMqttOpen, 1883}, {kMqttClosed, 1883},
                                                 {kOpcUa, 4840}, {kAdapter, 44818}, {kS7, 102}, {kHttp, 80}};
    for (const auto& [host, port] : listeners)
        ASSERT_TRUE(waitForTcp(TestLan::address(host), port, 20000)) << host;
    // A first exchange with a generous time-out warms the peers up (node-opcua
    // prepares its first channel slowly), so the run's short probes measure the
    // protocol, not a cold start.
    const std::pair<int, std::shared_ptr<IProtocolProbe>> warmUps[] = {
        {kModbus, std::make_shared<ModbusTcpProbe>()}, {kMqttOpen, std::make_shared<MqttProbe>()},
        {kOpcUa, std::make_shared<OpcUaProbe>()},      {kAdapter, std::make_shared<EthernetIpProbe>()},
        {kS7, std::make_shared<S7Probe>()}};
    for (const auto& [host, probe] : warmUps) {
        const quint16 port = std::find_if(std::begin(listeners), std::end(listeners), [host = host](const auto& l) {
                                 return l.first == host;
                             })->second;
        EXPECT_TRUE(probe->probe(TestLan::address(host), port, 5000).confirmed) << host;
    }
    ASSERT_TRUE(waitForUdpEcho(TestLan::address(kHttp), 47808, 5000));

    // Short time-outs and every address checked at once keep the /24 quick;
    // probes still get 350 ms.
    DiscoveryConfig config;
    config.subnetRange = QStringLiteral("198.18.42.0/24");
    config.scanMode = DiscoveryConfig::Standard;
    config.timeoutMs = 500;
    config.maxConcurrentRequests = 256;
    config.enableActiveProbing = true;

    const RunOutcome first = runManager(config);
    ASSERT_TRUE(first.completed) << first.error.toStdString();
    const QJsonArray firstDevices = devicesJson(first.devices);
    EXPECT_EQ(describe(firstDevices), kExpectedServices) << describe(firstDevices).join('\n').toStdString();
    ASSERT_FALSE(first.devices.isEmpty());
    EXPECT_EQ(first.devices.last().macAddress, kPlantedMac);

    // The same run from the command line: every silent address the first run
    // tried is now an incomplete neighbour entry, and none may count as a host.
    QProcess discover;
    QElapsedTimer timer;
    timer.start();
    discover.start(KV_DISCOVER, {"--subnet", "198.18.42.0/24", "--mode", "standard", "--timeout-ms", "500",
                                 "--concurrency", "256", "--probing"});
    ASSERT_TRUE(discover.waitForFinished(60000));
    const qint64 secondMs = timer.elapsed();
    EXPECT_EQ(discover.exitCode(), 0) << discover.readAllStandardError().toStdString();
    const QList<QByteArray> lines = discover.readAllStandardOutput().trimmed().split('\n');
    ASSERT_GE(lines.size(), 2);
    QStringList steps;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        steps.append(QJsonDocument::fromJson(lines[i]).object().value("step").toString());
    EXPECT_EQ(steps.first(), "starting");
    EXPECT_EQ(steps.filter("scanning ").size(), 8) << steps.join(", ").toStdString();
    EXPECT_EQ(steps.last(), "completed");
    const QJsonArray secondDevices = QJsonDocument::fromJson(lines.last()).object().value("devices").toArray();
    EXPECT_EQ(describe(secondDevices), kExpectedServices) << describe(secondDevices).join('\n').toStdString();
    // As fast as the first: no port scans of phantom hosts (each would add seconds).
    EXPECT_LT(secondMs, first.elapsedMs * 2 + 5000) << first.elapsedMs;
}

void writeProgram(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QStringList addresses(const QList<DiscoveredDevice>& devices)
{
    QStringList list;
    for (const DiscoveredDevice& device : devices)
        list.append(device.ipAddress);
    return list;
}

TEST(LanDiscovery, HostsAreFoundOverTcpWhenTheNeighbourTableIsOutOfReach)
{
    REQUIRE_PRIVATE_NETWORK();
    TestLan lan;
    QString error;
    ASSERT_TRUE(lan.create(&error)) << error.toStdString();
    ASSERT_TRUE(lan.addHost(20, &error)) << error.toStdString();
    ASSERT_TRUE(lan.plantNeighbor(21, kPlantedMac, &error)) << error.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto http = startPeer(httpPeer(TestLan::address(20), dir), lan.enter(20));
    ASSERT_TRUE(http->waitUntilReady()) << http->output().toStdString();
    ASSERT_TRUE(waitForTcp(TestLan::address(20), 80, 20000));

    DiscoveryConfig config;
    config.subnetRange = QStringLiteral("198.18.42.0/27");
    config.timeoutMs = 300;
    config.maxConcurrentRequests = 64;
    config.enabledProtocols = {"http"};
    const QStringList both = {TestLan::address(20), TestLan::address(21)};
    const QStringList tcpOnly = {TestLan::address(20)};

    // With the neighbour table, the planted entry is a host too.
    RunOutcome outcome = runManager(config);
    ASSERT_TRUE(outcome.completed) << outcome.error.toStdString();
    EXPECT_EQ(addresses(outcome.devices), both);

    // Refused by the child-process policy: no trusted directory holds arp.
    QTemporaryDir empty;
    ProcessPolicy::Configure({true, {}, {empty.path()}, 0});
    outcome = runManager(config);
    EXPECT_EQ(addresses(outcome.devices), tcpOnly) << "refused";

    // A stand-in that hangs is killed at the time-out.
    QTemporaryDir standIn;
    const QString pidFile = QDir(standIn.path()).filePath("pid");
    writeProgram(QDir(standIn.path()).filePath("arp"),
                 QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec /bin/sleep 30\n").arg(pidFile).toUtf8());
    ProcessPolicy::Configure({true, {}, {standIn.path()}, 0});
    outcome = runManager(config);
    EXPECT_EQ(addresses(outcome.devices), tcpOnly) << "hanging";
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.readAll().trimmed()))));

    // Missing: the permissive policy finds no arp on the search path, nor in
    // /usr/sbin, which an empty file system hides in this mount namespace.
    ProcessPolicy::Configure(ProcessPolicy::Settings{});
    ASSERT_EQ(::mount("none", "/usr/sbin", "tmpfs", 0, nullptr), 0);
    outcome = runManager(config);
    ::umount("/usr/sbin");
    EXPECT_EQ(addresses(outcome.devices), tcpOnly) << "missing";
}

} // namespace

// Discovery of a /24 at plant scale: 8 live hosts (pymodbus, mosquitto with and
// without anonymous access, python's http.server, node-opcua when installed)
// and 246 silent addresses, each in the namespaces this program creates (run
// as root). Scans the five protocols the desktop enables in Safe mode (450 ms,
// 12 threads) and Standard mode (650 ms, 20 threads, probing), each twice: the
// repeat sees the first run's unanswered neighbour entries.
//   build/bench/bench_discovery
#include "protocol_discovery_manager.h"
#include "test_lan.h"
#include "test_peers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Timed {
    qint64 ms = 0;
    int devices = -1;
    int services = 0;
};

Timed run(DiscoveryConfig config)
{
    Timed timed;
    ProtocolDiscoveryManager manager(nullptr, nullptr, nullptr, nullptr);
    bool ended = false;
    QObject::connect(&manager, &ProtocolDiscoveryManager::discoveryCompleted, &manager,
                     [&](const QList<DiscoveredDevice>& devices) {
                         timed.devices = static_cast<int>(devices.size());
                         for (const DiscoveredDevice& device : devices)
                             timed.services += static_cast<int>(device.services.size());
                         ended = true;
                     });
    QObject::connect(&manager, &ProtocolDiscoveryManager::discoveryFailed, &manager, [&](const QString& error) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(error));
        ended = true;
    });
    QElapsedTimer timer;
    timer.start();
    manager.startDiscovery(config);
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    timed.ms = timer.elapsed();
    return timed;
}

} // namespace

int main(int argc, char** argv)
{
    const bool isolated = ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
    QCoreApplication app(argc, argv);
    if (!isolated) {
        std::fprintf(stderr, "bench_discovery needs root and network namespaces\n");
        return 1;
    }
    TestLan lan;
    QString error;
    if (!lan.create(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir;
    const bool withOpcUa = MissingNpmPeers().empty();
    const std::pair<PeerCommand, quint16> hosts[] = {
        {modbusPeer(TestLan::address(10)), 502},
        {modbusPeer(TestLan::address(11)), 502},
        {modbusPeer(TestLan::address(12)), 502},
        {mosquittoPeer(dir, true), 1883},
        {mosquittoPeer(dir, false), 1883},
        {httpPeer(TestLan::address(15), dir), 80},
        {httpPeer(TestLan::address(16), dir), 80},
        withOpcUa ? std::make_pair(opcUaPeer(), quint16(4840)) : std::make_pair(modbusPeer(TestLan::address(17)), quint16(502)),
    };
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < 8; ++i) {
        if (!lan.addHost(10 + i, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        peers.push_back(startPeer(hosts[i].first, lan.enter(10 + i)));
    }
    for (int i = 0; i < 8; ++i) {
        if (!peers[i]->waitUntilReady() || !waitForTcp(TestLan::address(10 + i), hosts[i].second, 30000)) {
            std::fprintf(stderr, "a peer did not start: %s\n", qPrintable(peers[i]->output()));
            return 1;
        }
    }

    DiscoveryConfig safe;
    safe.subnetRange = QStringLiteral("198.18.42.0/24");
    safe.enabledProtocols = {"modbus_tcp", "mqtt", "mqtt_tls", "opc_ua", "http"};
    DiscoveryConfig standard = safe;
    standard.scanMode = DiscoveryConfig::Standard;
    standard.timeoutMs = 650;
    standard.maxConcurrentRequests = 20;
    standard.enableActiveProbing = true;

    std::printf("8 live hosts (%s), 246 silent, 8 ports\n", withOpcUa ? "with node-opcua" : "no node-opcua");
    const struct {
        const char* name;
        const DiscoveryConfig* config;
        int boundSeconds;
    } runs[] = {{"safe", &safe, 85}, {"safe repeat", &safe, 85}, {"standard", &standard, 75},
                {"standard repeat", &standard, 75}};
    for (const auto& entry : runs) {
        const Timed timed = run(*entry.config);
        std::printf("%-16s %6.1f s (bound %d s)  devices %d  services %d\n", entry.name, timed.ms / 1000.0,
                    entry.boundSeconds, timed.devices, timed.services);
        std::fflush(stdout);
    }
    return 0;
}

// The EtherNet/IP scanner driver against the adapter driver on loopback,
// implicit I/O at RPI 10 ms for 60 s, each driver on its own thread as the
// protocol manager runs them: inter-arrival times of input packets at the
// scanner (p50, p99), input packets the adapter sent that the scanner never
// read, and the latency from a value written into an adapter Input tag to
// the scanner's tag reporting it (p50, p99; a new value every 20 ms).
// Packets are counted by a host table laid over the drivers' own.
// Run: build/bench/bench_ethernet_ip_link
#include "ethernet_ip_platform.h"
#include "ethernet_ip_test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace EthernetIpTest;

constexpr int kRpiMs = 10;
constexpr int kValueEveryMs = 20;

// Datagrams seen by the counting table: input packets the adapter sent, and
// the times the scanner read one.
struct Traffic {
    std::atomic<quint16> adapterUdpPort{0};
    std::atomic<size_t> sent{0};
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
};

Traffic g_traffic;
vorn_platform g_counting;
const vorn_platform* g_inner = nullptr;

vorn_status CountingSendTo(vorn_socket socket, const uint8_t* bytes, size_t length, vorn_sockaddr address,
                           size_t* sent)
{
    // The scanner addresses the standard I/O port; the adapter answers the scanner's own port.
    if (address.port != 2222 && address.port != 44818 && address.port != g_traffic.adapterUdpPort.load())
        ++g_traffic.sent;
    return g_inner->socket_sendto(socket, bytes, length, address, sent);
}

vorn_status CountingRecvFrom(vorn_socket socket, uint8_t* buffer, size_t capacity, vorn_sockaddr* source,
                             size_t* received)
{
    const vorn_status status = g_inner->socket_recvfrom(socket, buffer, capacity, source, received);
    if (status == VORN_OK && received && *received > 0 && source && source->port == g_traffic.adapterUdpPort.load()) {
        std::lock_guard lock(g_traffic.mutex);
        g_traffic.arrivals.push_back(Clock::now());
    }
    return status;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// A driver on its own thread, as the protocol manager runs it.
struct ThreadedDriver {
    ThreadedDriver(ProtocolType type, const ProtocolData& data) : protocol(ProtocolIf::CreateProtocol(type, data, nullptr))
    {
        QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                         [this](const QString&, const QString& status) { connected = status == "Connected"; },
                         Qt::DirectConnection);
        thread.start();
        protocol->moveToThread(&thread);
        protocol->Connect();
    }
    ~ThreadedDriver()
    {
        protocol->Disconnect().waitForFinished();
        QMetaObject::invokeMethod(protocol.get(), [this] { protocol->moveToThread(QCoreApplication::instance()->thread()); },
                                  Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    ProtocolIf::Pointer protocol;
    QThread thread;
    std::atomic<bool> connected{false};
};

void BM_EthernetIpDriverLink(benchmark::State& state)
{
    const auto duration = std::chrono::seconds(state.range(0));
    if (EthernetIpPlatform::Initialize() != VORN_OK) {
        state.SkipWithError("platform did not start");
        return;
    }
    g_inner = vorn_platform_get();
    g_counting = *g_inner;
    g_counting.socket_sendto = CountingSendTo;
    g_counting.socket_recvfrom = CountingRecvFrom;
    vorn_platform_set(&g_counting);

    const Ports ports = FreePorts();
    g_traffic.adapterUdpPort = ports.udp;
    const QMap<QString, QVariant> common{{"Ip", "127.0.0.1"}, {"Port", ports.tcp}, {"ImplicitPort", ports.udp},
                                         {"InputSize", 32}, {"OutputSize", 32}};
    QMap<QString, QVariant> scannerSettings = common;
    scannerSettings.insert({{"Mode", "Implicit"}, {"RpiMs", kRpiMs}});
    ThreadedDriver adapter(ProtocolType::EthernetIpAdapter,
                           MakeProtocol("adapter", common, {AssemblyTag("counter", "Input", 0, "UDINT")}));
    ThreadedDriver scanner(ProtocolType::EthernetIpScanner,
                           MakeProtocol("scanner", scannerSettings, {AssemblyTag("counter", "Input", 0, "UDINT"),
                                                                     AssemblyTag("command", "Output", 0, "UDINT")}));
    std::mutex latencyMutex;
    std::vector<Clock::time_point> written(100000);
    std::vector<double> latencies;
    QObject::connect(scanner.protocol.get(), &ProtocolIf::ValueChanged, scanner.protocol.get(),
                     [&](const QString&, const QString&, const QString& value) {
                         const auto now = Clock::now();
                         const size_t index = value.toULong();
                         std::lock_guard lock(latencyMutex);
                         if (index > 0 && index < written.size())
                             latencies.push_back(std::chrono::duration<double, std::milli>(now - written[index]).count());
                     },
                     Qt::DirectConnection);
    const auto connectedBy = Clock::now() + std::chrono::seconds(10);
    while (!(adapter.connected && scanner.connected) && Clock::now() < connectedBy)
        QThread::msleep(10);
    if (!adapter.connected || !scanner.connected) {
        state.SkipWithError("the drivers did not connect");
        return;
    }

    for (auto _ : state) {
        {
            std::lock_guard lock(g_traffic.mutex);
            g_traffic.arrivals.clear();
        }
        g_traffic.sent = 0;
        const auto end = Clock::now() + duration;
        for (size_t value = 1; Clock::now() < end && value < written.size(); ++value) {
            {
                std::lock_guard lock(latencyMutex);
                written[value] = Clock::now();
            }
            adapter.protocol->Publish("counter", QString::number(value), "bench::source");
            QThread::msleep(kValueEveryMs);
        }
    }
    // Production ends with the adapter; what is in flight has 50 ms to land.
    const size_t sent = g_traffic.sent.load();
    QThread::msleep(50);
    std::vector<double> gaps;
    size_t received = 0;
    {
        std::lock_guard lock(g_traffic.mutex);
        received = g_traffic.arrivals.size();
        for (size_t i = 1; i < g_traffic.arrivals.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(g_traffic.arrivals[i] - g_traffic.arrivals[i - 1]).count());
    }
    std::lock_guard lock(latencyMutex);
    state.counters["gap_p50_ms"] = Percentile(gaps, 0.50);
    state.counters["gap_p99_ms"] = Percentile(gaps, 0.99);
    state.counters["gap_max_ms"] = Percentile(gaps, 1.0);
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["received"] = static_cast<double>(received);
    state.counters["lost"] = static_cast<double>(sent > received ? sent - received : 0);
    state.counters["latency_p50_ms"] = Percentile(latencies, 0.50);
    state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
    state.counters["values"] = static_cast<double>(latencies.size());
}

BENCHMARK(BM_EthernetIpDriverLink)->ArgName("seconds")->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// 2,048-byte block reads through S7PlcConnection: from the gateway's own simulated PLC, from
// node-snap7's server (when the npm peers are installed in the build tree, as the s7 tests do),
// and from the simulated PLC with eight clients at once. Counters: requests/s, p50 and p99 in
// microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "loopback_peer.h"
#include "npm_peer.h"
#include "s7_plc_connection.h"
#include "s7_plc_simulator.h"

namespace {

using Area = S7ValueCodec::Area;
using Clock = std::chrono::steady_clock;
constexpr int kBlock = 2048;

std::uint16_t SimulatorPort()
{
    static std::once_flag once;
    static std::unique_ptr<S7PlcSimulator> plc;
    static std::uint16_t port = 0;
    std::call_once(once, [] {
        plc = std::make_unique<S7PlcSimulator>([] {});
        plc->AddArea(Area::DB, 1, 4096);
        port = s7test::FreePort();
        plc->Start("127.0.0.1", port);
    });
    return port;
}

void ReadBlocks(benchmark::State& state, std::uint16_t port)
{
    S7Config::Settings settings;
    settings.ip = "127.0.0.1";
    settings.port = port;
    S7PlcConnection connection;
    if (connection.Connect(settings).code != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::vector<double> micros;
    QByteArray bytes;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (connection.Read(Area::DB, 1, 0, kBlock, &bytes).code != 0) {
            state.SkipWithError("read failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(micros[micros.size() * 99 / 100], benchmark::Counter::kAvgThreads);
}

void BM_ReadFromSimulator(benchmark::State& state)
{
    ReadBlocks(state, SimulatorPort());
}
BENCHMARK(BM_ReadFromSimulator)->UseRealTime();
BENCHMARK(BM_ReadFromSimulator)->Threads(8)->UseRealTime();

void BM_ReadFromNodeSnap7(benchmark::State& state)
{
    if (const std::string missing = MissingNpmPeers(); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    const std::uint16_t port = s7test::FreePort();
    s7test::PeerProcess peer("snap7_server.js", std::to_string(port));
    if (!peer.started()) {
        state.SkipWithError("node-snap7's server did not start");
        return;
    }
    ReadBlocks(state, port);
}
BENCHMARK(BM_ReadFromNodeSnap7)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

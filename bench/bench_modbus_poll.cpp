// Poll cycle time of the Modbus TCP client against a pymodbus server, for 100
// and 1,000 tags (one holding register each; neighbouring registers go in
// one block read, and the device gets one block at a time).
// The server answers every read with a fresh number, so a cycle has ended
// when every tag reported a new value; the poll timer ticks every
// millisecond, so cycles run back to back and the time per iteration is the
// cycle time. Run: build/bench/bench_modbus_poll
#include "modbus_test_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace ModbusTest;

void BM_ModbusTcpPollCycle(benchmark::State& state)
{
    const int tagCount = static_cast<int>(state.range(0));
    PeerServer peer;
    if (!peer.StartTcp({"--counting", "--size", QString::number(tagCount)})) {
        state.SkipWithError("pymodbus server did not start");
        return;
    }
    QList<ProtocolTag> tags;
    for (int address = 0; address < tagCount; ++address)
        tags << MakeTag(QStringLiteral("t%1").arg(address, 4, 10, QLatin1Char('0')), 4, address);
    Driver client(ProtocolType::ModbusTcpClient,
                  MakeProtocol("bench", {{"Ip", "127.0.0.1"}, {"Port", QString::number(peer.Port())},
                                         {"PollingTime", 1}, {"Timeout", 10000}},
                               tags));
    client->Connect();
    if (!client.WaitForStatus("Connected") || !WaitUntil([&] { return client.values.size() >= 2 * tagCount; }, 60000)) {
        state.SkipWithError("no values from the server");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const qsizetype target = client.values.size() + tagCount;
        if (!WaitUntil([&] { return client.values.size() >= target; }, 60000)) {
            state.SkipWithError("a cycle did not finish within a minute");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        client.values.clear();
    }
    state.counters["tags/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * tagCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModbusTcpPollCycle)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logRoot;
    SetUpEventLog(logRoot.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The S7 drivers on loopback. A poll cycle of the S7 Client over 100 and 1,000 DINT tags, every one
// changed between cycles, from the first read to the last value handed on: against node-snap7's
// server (when the npm peers are installed in the build tree, as the s7 tests do) and against the
// S7 Server driver. And the time from an outside client's write to the S7 Server's value event.
// Counters: p50 and p99 in milliseconds.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "loopback_peer.h"
#include "npm_peer.h"
#include "protocol_if.h"
#include "s7_plc_connection.h"

namespace {

using Area = S7ValueCodec::Area;

// A driver made through the type registry, on this thread, with its value events counted.
struct Driver {
    Driver(ProtocolType type, const QMap<QString, QVariant>& settings, int tags)
    {
        ProtocolData data;
        data.name = QStringLiteral("bench");
        data.customData = settings;
        for (int i = 0; i < tags; ++i) {
            ProtocolTag tag;
            tag.name = QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0'));
            tag.customData = {{"Area", "DB"}, {"DbNumber", 1}, {"Offset", 4 * i}, {"DataType", "DINT"}};
            data.tags.insert(tag.name, tag);
        }
        protocol = ProtocolIf::CreateProtocol(type, data, nullptr);
        QObject::connect(protocol.get(), &ProtocolIf::ValueChanged, protocol.get(), [this] { ++values; });
        QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                         [this](const QString&, const QString& status) { connected = status == "Connected"; });
        protocol->Connect();
        WaitFor([this] { return connected; });
    }

    template <typename Done>
    static bool WaitFor(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return done();
    }

    ProtocolIf::Pointer protocol;
    long long values = 0;
    bool connected = false;
};

QMap<QString, QVariant> Endpoint(std::uint16_t port)
{
    return {{"Ip", "127.0.0.1"}, {"Port", port}, {"PollingTime", 999999}};
}

// The DB1 image of cycle n: every DINT differs from the previous cycle's.
QByteArray Image(int tags, int n)
{
    QByteArray bytes(4 * tags, '\0');
    for (int i = 0; i < tags; ++i)
        bytes[4 * i + 3] = static_cast<char>(n & 1 ? 1 + i % 200 : 0);
    return bytes;
}

void Report(benchmark::State& state, std::vector<double> millis)
{
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[millis.size() * 99 / 100];
}

// Times whole poll cycles; load(n) puts image n into the PLC outside the timing.
template <typename Load>
void PollCycles(benchmark::State& state, std::uint16_t port, Load load)
{
    const int tags = static_cast<int>(state.range(0));
    Driver client(ProtocolType::S7Client, Endpoint(port), tags);
    if (!client.connected || !Driver::WaitFor([&] { return client.values == tags; })) {
        state.SkipWithError("the S7 Client did not connect and read");
        return;
    }
    std::vector<double> millis;
    int n = 1;
    for (auto _ : state) {
        state.PauseTiming();
        load(Image(tags, n++));
        const long long before = client.values;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(client.protocol.get(), "Poll", Qt::DirectConnection);
        if (!Driver::WaitFor([&] { return client.values == before + tags; })) {
            state.SkipWithError("a cycle did not publish every tag");
            return;
        }
        millis.push_back(timer.nsecsElapsed() / 1e6);
    }
    Report(state, millis);
}

void BM_ClientPollAgainstNodeSnap7(benchmark::State& state)
{
    if (const std::string missing = MissingNpmPeers(); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    const std::uint16_t port = s7test::FreePort();
    s7test::PeerProcess plc("snap7_plc.js", std::to_string(port));
    if (!plc.started()) {
        state.SkipWithError("node-snap7's server did not start");
        return;
    }
    PollCycles(state, port, [&](const QByteArray& image) { plc.Command("set DB 1 0 " + image.toHex().toStdString()); });
}
BENCHMARK(BM_ClientPollAgainstNodeSnap7)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ClientPollAgainstServerDriver(benchmark::State& state)
{
    const std::uint16_t port = s7test::FreePort();
    Driver server(ProtocolType::S7Server, {{"Ip", "127.0.0.1"}, {"Port", port}}, static_cast<int>(state.range(0)));
    S7PlcConnection writer;
    S7Config::Settings settings;
    settings.ip = "127.0.0.1";
    settings.port = port;
    if (!server.connected || writer.Connect(settings).code != 0) {
        state.SkipWithError("the S7 Server did not start");
        return;
    }
    S7ValueCodec::TagLayout whole;
    whole.dbNumber = 1;
    whole.dataType = QStringLiteral("BYTE");
    PollCycles(state, port, [&](const QByteArray& image) {
        for (int at = 0; at < image.size(); at += 400) {
            whole.offset = at;
            writer.Write(whole, image.mid(at, 400));
        }
    });
}
BENCHMARK(BM_ClientPollAgainstServerDriver)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// An outside client writes one DINT; timed until the S7 Server announces it.
void BM_ServerWriteToEvent(benchmark::State& state)
{
    const std::uint16_t port = s7test::FreePort();
    Driver server(ProtocolType::S7Server, {{"Ip", "127.0.0.1"}, {"Port", port}}, 100);
    S7PlcConnection writer;
    S7Config::Settings settings;
    settings.ip = "127.0.0.1";
    settings.port = port;
    if (!server.connected || writer.Connect(settings).code != 0) {
        state.SkipWithError("the S7 Server did not start");
        return;
    }
    S7ValueCodec::TagLayout dint;
    dint.dbNumber = 1;
    dint.offset = 40;
    dint.dataType = QStringLiteral("DINT");
    std::vector<double> millis;
    int n = 0;
    for (auto _ : state) {
        const long long before = server.values;
        const QByteArray value = QByteArray::fromHex("000000") + static_cast<char>(1 + n++ % 250);
        QElapsedTimer timer;
        timer.start();
        if (writer.Write(dint, value).code != 0 || !Driver::WaitFor([&] { return server.values > before; })) {
            state.SkipWithError("the write was not announced");
            return;
        }
        millis.push_back(timer.nsecsElapsed() / 1e6);
    }
    Report(state, millis);
}
BENCHMARK(BM_ServerWriteToEvent)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

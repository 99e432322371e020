// "health" round trips against kv_ipc_server running as its own process,
// with no protocols and with three fake devices (health asks each one on its
// own thread): calls per second and the 99th-percentile latency, on one
// connection and on sixteen at once (one thread each).
// Run: build/bench/bench_ipc_health
#include "frame_codec.h"
#include "ipc_messages.h"
#include "plain_socket.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

class Service {
public:
    explicit Service(int devices)
    {
        QJsonObject protocols;
        for (int i = 0; i < devices; ++i)
            protocols.insert(QStringLiteral("Device %1").arg(i), QJsonObject{{"Type", "Fake Device"}, {"Tags", QJsonArray{QJsonObject{{"Name", "x"}}}}});
        QFile config(dir.filePath("protocols.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QJsonDocument(protocols).toJson());
        config.close();
        endpoint = dir.filePath("service.sock");
        process.start(KV_IPC_SERVER, {"--endpoint", endpoint, "--state-root", dir.filePath("root"), "--config",
                                      config.fileName()});
        process.waitForStarted();
        process.waitForReadyRead(15000);
    }
    ~Service()
    {
        process.terminate();
        process.waitForFinished(10000);
    }

    QTemporaryDir dir;
    QString endpoint;
    QProcess process;
};

// Started before any benchmark runs, so every thread finds its endpoint.
std::map<int, std::unique_ptr<Service>> services;

// One blocking connection speaking the wire format directly, so the figures
// are the service's.
class Connection {
public:
    explicit Connection(const QString& endpoint) : fd(PlainSocket::Connect(endpoint)) {}
    ~Connection() { ::close(fd); }

    bool Health(quint64 id)
    {
        const QByteArray frame = ipc::EncodeFrame(ipc::ToJson(ipc::Request{QString::number(id), "health", {}, {}}));
        if (::write(fd, frame.constData(), frame.size()) != frame.size())
            return false;
        char buffer[4096];
        while (true) {
            if (auto payload = decoder.Next())
                return payload->contains("\"ok\":true");
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0)
                return false;
            decoder.Append(QByteArray(buffer, got));
        }
    }

private:
    int fd;
    ipc::FrameDecoder decoder;
};

void BM_Health(benchmark::State& state)
{
    Connection connection(services.at(static_cast<int>(state.range(0)))->endpoint);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    quint64 id = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!connection.Health(++id)) {
            state.SkipWithError("health failed");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["p99_us"] = benchmark::Counter(latencies[latencies.size() * 99 / 100],
                                                  benchmark::Counter::kAvgThreads);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Health)->ArgName("devices")->Arg(0)->Arg(3)->UseRealTime()->MinTime(2.0)->Threads(1)->Threads(16);

}  // namespace

int main(int argc, char** argv)
{
    for (int devices : {0, 3})
        services[devices] = std::make_unique<Service>(devices);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    services.clear();
    return 0;
}

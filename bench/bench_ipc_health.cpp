// "health" round trips against kv_ipc_server running as its own process,
// with no protocols and with three fake devices (health asks each one on its
// own thread): calls per second and the 99th-percentile latency, on one
// connection and on sixteen at once (one thread each). Over a year of daily
// and hourly log files: one "logs.query" of the whole year, and "health"
// while another connection sends queries of the widest range back to back.
// "health" while another connection applies configurations of about 3 MB
// (fake devices with many tags), each differing from the last, back to back.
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
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QDate kFirstDay(2025, 1, 1);
constexpr int kDaysOfLogs = 365;
constexpr int kLinesPerHour = 100;

void WriteLogFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
}

// A year of what a gateway with one busy protocol leaves: each day's file
// and, for that protocol, each hour's.
void WriteYearOfLogs(const QString& logsRoot)
{
    const QString hourlyDir = logsRoot + "/protocols/phex_50";
    QDir().mkpath(logsRoot + "/daily");
    QDir().mkpath(hourlyDir);
    for (int day = 0; day < kDaysOfLogs; ++day) {
        const QDate date = kFirstDay.addDays(day);
        QByteArray daily;
        for (int hour = 0; hour < 24; ++hour) {
            QByteArray hourly;
            for (int line = 0; line < kLinesPerHour; ++line) {
                const QDateTime time(date, QTime(hour, 0).addSecs(line * 36));
                hourly += "[" + time.toString("yyyy-MM-dd HH:mm:ss.zzz").toUtf8()
                    + "] [protocol name P] [type=Modbus TCP Client] [LEVEL=INFO] [TAG=Register 1] value="
                    + QByteArray::number(line) + "\n";
            }
            WriteLogFile(hourlyDir + "/" + date.toString("yyyy-MM-dd_").toUtf8() + QByteArray::number(hour).rightJustified(2, '0') + ".log", hourly);
            daily += hourly;
        }
        WriteLogFile(logsRoot + "/daily/" + date.toString("yyyy-MM-dd") + ".log", daily);
    }
}

class Service {
public:
    explicit Service(int devices, bool yearOfLogs = false)
    {
        if (yearOfLogs)
            WriteYearOfLogs(dir.filePath("root/state/logs"));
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
constexpr int kYearOfLogs = -1;
constexpr int kLargeApplies = -2;

// One blocking connection speaking the wire format directly, so the figures
// are the service's.
class Connection {
public:
    explicit Connection(const QString& endpoint) : fd(PlainSocket::Connect(endpoint)) {}
    ~Connection() { ::close(fd); }

    bool Health(quint64 id) { return Call(id, "health"); }

    bool Call(quint64 id, const QString& method, const QJsonObject& params = {})
    {
        const QByteArray frame = ipc::EncodeFrame(ipc::ToJson(ipc::Request{QString::number(id), method, params, {}}));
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

void ReportLatencies(benchmark::State& state, std::vector<double>& latencies)
{
    state.SetItemsProcessed(state.iterations());
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["p99_us"] = benchmark::Counter(latencies[latencies.size() * 99 / 100],
                                                  benchmark::Counter::kAvgThreads);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

// Health round trips on connection, one per iteration.
void MeasureHealth(benchmark::State& state, Connection& connection, std::vector<double>& latencies)
{
    quint64 id = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!connection.Health(++id)) {
            state.SkipWithError("health failed");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
}

const QJsonObject kWholeYear{{"startMs", double(QDateTime(kFirstDay, QTime(0, 0)).toMSecsSinceEpoch())},
                             {"endMs", double(QDateTime(kFirstDay.addDays(kDaysOfLogs), QTime(0, 0)).toMSecsSinceEpoch())}};
const QJsonObject kWidest{{"startMs", -8.64e15}, {"endMs", 8.64e15}};

void BM_LogQueryOfAYear(benchmark::State& state)
{
    Connection connection(services.at(kYearOfLogs)->endpoint);
    quint64 id = 0;
    for (auto _ : state) {
        if (!connection.Call(++id, "logs.query", kWholeYear)) {
            state.SkipWithError("logs.query failed");
            break;
        }
    }
}
BENCHMARK(BM_LogQueryOfAYear)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// "health" on one connection of service while another connection makes
// call back to back; the calls made are counted as counter per second.
void MeasureHealthWhile(benchmark::State& state, int service, const char* counter,
                        const std::function<bool(Connection& other, quint64 id)>& call)
{
    std::atomic_bool done{false};
    std::atomic<qint64> calls{0};
    std::thread caller([&] {
        Connection other(services.at(service)->endpoint);
        for (quint64 id = 1; !done && call(other, id); ++id)
            ++calls;
    });
    Connection connection(services.at(service)->endpoint);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    MeasureHealth(state, connection, latencies);
    done = true;
    caller.join();
    ReportLatencies(state, latencies);
    state.counters[counter] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

void BM_HealthDuringLogQueries(benchmark::State& state)
{
    MeasureHealthWhile(state, kYearOfLogs, "queries/s",
                       [](Connection& reader, quint64 id) { return reader.Call(id, "logs.query", kWidest); });
}
BENCHMARK(BM_HealthDuringLogQueries)->UseRealTime()->MinTime(4.0);

// Fake devices with tags named by generation, so that each apply replaces
// the set before it; about 3 MB, what the service reads back still fits an
// answer.
QJsonObject LargeConfiguration(int generation)
{
    QJsonArray tags;
    for (int n = 0; n < 400; ++n)
        tags.append(QJsonObject{{"Name", QStringLiteral("g%1 tag %2").arg(generation).arg(n)},
                                {"CustomData", QJsonObject{{"Note", QString(60, 'n')}}}});
    QJsonObject protocols;
    for (int n = 0; n < 80; ++n)
        protocols.insert(QStringLiteral("Device %1").arg(n), QJsonObject{{"Type", "Fake Device"}, {"Tags", tags}});
    return protocols;
}

void BM_HealthDuringLargeApplies(benchmark::State& state)
{
    const QJsonObject configurations[2] = {LargeConfiguration(0), LargeConfiguration(1)};
    MeasureHealthWhile(state, kLargeApplies, "applies/s", [&](Connection& admin, quint64 id) {
        return admin.Call(id, "configuration.apply", {{"protocols", configurations[id % 2]}});
    });
}
BENCHMARK(BM_HealthDuringLargeApplies)->UseRealTime()->MinTime(10.0);

void BM_Health(benchmark::State& state)
{
    Connection connection(services.at(static_cast<int>(state.range(0)))->endpoint);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    MeasureHealth(state, connection, latencies);
    ReportLatencies(state, latencies);
}
BENCHMARK(BM_Health)->ArgName("devices")->Arg(0)->Arg(3)->UseRealTime()->MinTime(2.0)->Threads(1)->Threads(16);

}  // namespace

int main(int argc, char** argv)
{
    for (int devices : {0, 3})
        services[devices] = std::make_unique<Service>(devices);
    services[kYearOfLogs] = std::make_unique<Service>(0, true);
    services[kLargeApplies] = std::make_unique<Service>(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    services.clear();
    return 0;
}

// configuration.apply and status against korvane_service as its own process,
// with 500 Modbus TCP Servers of 100 tags each on loopback: an unchanged
// apply (the service's answer time for a request encoded beforehand, and
// whether any listening socket was replaced, read with ss), a changed apply (answer time, the time until every server
// listens again, and "health" on a second connection while the apply is in
// progress: p50, p99, max) and status (p50, p99). Prints one line per figure; beside
// each time, the service's CPU time, which other load on the machine does not
// inflate as much as the wall clock.
// Run in a network namespace of its own:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_apply'
#include "frame_codec.h"
#include "ipc_messages.h"
#include "process_cpu.h"
#include "service_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QProcess>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kProtocols = 500;
constexpr int kTags = 100;
constexpr int kFirstPort = 21000;
constexpr int kCallTimeoutMs = 60000;

QJsonObject Configuration(int generation)
{
    QJsonArray tags;
    for (int n = 0; n < kTags; ++n)
        tags.append(QJsonObject{{"Name", QStringLiteral("g%1_t%2").arg(generation).arg(n)},
                                {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", n}}}});
    QJsonObject protocols;
    for (int n = 0; n < kProtocols; ++n)
        protocols.insert(QStringLiteral("Server %1").arg(n),
                         QJsonObject{{"Type", "Modbus TCP Server"},
                                     {"Id", QStringLiteral("server-%1").arg(n)},
                                     {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", kFirstPort + n}}},
                                     {"Tags", tags}});
    return protocols;
}

// The listening sockets of the servers, one "address inode" per line, sorted.
QStringList ListeningSockets()
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltne"), QStringLiteral("sport >= :%1 and sport < :%2")
                                                                 .arg(kFirstPort)
                                                                 .arg(kFirstPort + kProtocols)});
    ss.waitForFinished();
    QStringList sockets;
    for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(' ');
        const auto inode = std::find_if(fields.cbegin(), fields.cend(),
                                        [](const QString& field) { return field.startsWith(QLatin1String("ino:")); });
        sockets << fields.value(3) + QLatin1Char(' ') + (inode == fields.cend() ? QString() : *inode);
    }
    sockets.sort();
    return sockets;
}

// Milliseconds until every server listens on a socket not in before (all of
// them when before is empty); -1 after timeoutMs.
qint64 UntilAllListenAnew(const QStringList& before, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QStringList now = ListeningSockets();
        const bool fresh = std::none_of(now.cbegin(), now.cend(), [&](const QString& s) { return before.contains(s); });
        if (now.size() == kProtocols && fresh)
            return clock.elapsed();
        QThread::msleep(20);
    }
    return -1;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, static_cast<size_t>(p * values.size())));
}

double TimedMs(const std::function<void()>& call)
{
    QElapsedTimer clock;
    clock.start();
    call();
    return clock.nsecsElapsed() / 1e6;
}

// "health" round trips on a connection of its own, back to back, from
// start() until stop(): the latencies in milliseconds.
class HealthProbe {
public:
    explicit HealthProbe(const QString& endpoint) : endpoint(endpoint) {}

    void start()
    {
        stopping = false;
        started = false;
        latencies.clear();
        thread.reset(QThread::create([this] {
            ipc::ServiceClient client;
            if (!client.Connect(endpoint, 5000, nullptr)) {
                started = true;
                return;
            }
            client.Call(QStringLiteral("health"), {}, std::nullopt, kCallTimeoutMs);
            started = true;
            while (!stopping)
                latencies.push_back(TimedMs([&] { client.Call(QStringLiteral("health"), {}, std::nullopt, kCallTimeoutMs); }));
        }));
        thread->start();
        while (!started)
            QThread::msleep(1);
    }

    std::vector<double> stop()
    {
        stopping = true;
        thread->wait();
        return latencies;
    }

private:
    QString endpoint;
    std::unique_ptr<QThread> thread;
    std::atomic_bool stopping{false};
    std::atomic_bool started{false};
    std::vector<double> latencies;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    service.setStandardErrorFile(root.filePath("service.log"));
    service.start(KORVANE_SERVICE, {"--console", "--state-root", root.path(), "--form-configs", KORVANE_FORM_CONFIGS});
    const QString endpoint = root.filePath("service.sock");
    ipc::ServiceClient client;
    QString error;
    for (int attempt = 0; attempt < 100 && !client.Connect(endpoint, 200, &error); ++attempt)
        QThread::msleep(100);
    if (!client.IsConnected()) {
        std::fprintf(stderr, "cannot reach the service: %s\n", qPrintable(error));
        return 1;
    }
    const auto apply = [&](const QJsonObject& protocols) {
        const ipc::Response response =
            client.Call(QStringLiteral("configuration.apply"), {{"protocols", protocols}}, std::nullopt, kCallTimeoutMs);
        return response.ok ? response.result.value("outcome").toString() : response.error.message;
    };

    // The service's own answer time: the request is encoded before the clock
    // starts, as the window encodes a large request off its thread while the
    // user waits on nothing of the service's.
    const auto applyEncoded = [&](const QJsonObject& protocols, QString* outcome) {
        const QString id = client.ReserveId();
        const QByteArray frame = ipc::EncodeFrame(
            ipc::ToJson(ipc::Request{id, QStringLiteral("configuration.apply"), {{"protocols", protocols}}, {}, {}}));
        return TimedMs([&] {
            QFutureWatcher<ipc::Response> watcher;
            QEventLoop loop;
            QObject::connect(&watcher, &QFutureWatcher<ipc::Response>::finished, &loop, &QEventLoop::quit);
            watcher.setFuture(client.SendFrame(id, frame));
            if (!watcher.isFinished())
                loop.exec();
            const ipc::Response response = watcher.result();
            *outcome = response.ok ? response.result.value("outcome").toString() : response.error.message;
        });
    };

    const qint64 pid = service.processId();
    // The service's CPU time spent during a call.
    const auto serviceCpuMs = [&](const std::function<void()>& call) {
        const double before = ProcessCpuSeconds(pid) * 1000.0;
        call();
        return ProcessCpuSeconds(pid) * 1000.0 - before;
    };
    const QJsonObject first = Configuration(0);
    QString outcome;
    const double firstMs = TimedMs([&] { outcome = apply(first); });
    std::printf("first apply (%s): answered in %.0f ms, all %d servers listening after %lld ms\n",
                qPrintable(outcome), firstMs, kProtocols, UntilAllListenAnew({}, 30000));

    const QStringList before = ListeningSockets();
    std::vector<double> unchanged;
    std::vector<double> unchangedCpu;
    for (int round = 0; round < 10; ++round)
        unchangedCpu.push_back(serviceCpuMs([&] { unchanged.push_back(applyEncoded(first, &outcome)); }));
    std::printf("unchanged apply (%s): median %.1f ms, max %.1f ms, service CPU median %.0f ms; listening sockets %s\n",
                qPrintable(outcome), Percentile(unchanged, 0.5), Percentile(unchanged, 1.0),
                Percentile(unchangedCpu, 0.5), ListeningSockets() == before ? "untouched" : "REPLACED");
    // What a caller adds before the service sees a byte: encoding the
    // request's 3.2 MB of text.
    std::vector<double> writing;
    for (int round = 0; round < 10; ++round)
        writing.push_back(TimedMs([&] { ipc::EncodeFrame(QJsonObject{{"params", QJsonObject{{"protocols", first}}}}); }));
    std::printf("this client encoding the request beforehand: median %.1f ms\n", Percentile(writing, 0.5));

    std::vector<double> status;
    for (int round = 0; round < 200; ++round)
        status.push_back(TimedMs([&] { client.Call(QStringLiteral("health"), {}, std::nullopt, kCallTimeoutMs); }));
    std::printf("status: p50 %.1f ms, p99 %.1f ms\n", Percentile(status, 0.5), Percentile(status, 0.99));

    HealthProbe probe(endpoint);
    for (int generation = 1; generation <= 3; ++generation) {
        const QStringList listening = ListeningSockets();
        const QJsonObject changed = Configuration(generation);
        double answered = 0;
        probe.start();
        const double cpu = serviceCpuMs([&] { answered = TimedMs([&] { outcome = apply(changed); }); });
        const std::vector<double> health = probe.stop();
        std::printf("changed apply of %.1f MB (%s): answered in %.0f ms, service CPU %.0f ms, every server listening "
                    "again after %lld ms; health meanwhile: %zu answers, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                    QJsonDocument(changed).toJson(QJsonDocument::Compact).size() / 1e6, qPrintable(outcome),
                    answered, cpu, UntilAllListenAnew(listening, 30000), health.size(),
                    health.empty() ? 0.0 : Percentile(health, 0.5), health.empty() ? 0.0 : Percentile(health, 0.99),
                    health.empty() ? 0.0 : Percentile(health, 1.0));
    }
    service.terminate();
    service.waitForFinished(40000);
    return 0;
}

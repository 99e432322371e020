// Root's "health" while other local users attack korvane_service, as
// 'korvane --service status' meets it: each call a fresh connection, a health
// request and its answer; and the same from a non-root administrator (a uid
// that access.json makes administrator), whose calls run in a forked process
// of that user. Attacks, each from forked children running as other users:
// none; a reader holding 1,000 connections (re-opened as they close); three
// readers holding 1,000 each; three readers with 16 connections each asking
// for a listing of about a megabyte eight times and never reading; a user
// without a role connecting and hanging up as fast as it can; a member of the
// wake socket's group holding 1,000 wake connections; a reader sending valid
// "health" requests of about 4 MB (params padded with 2,000,000 numbers) back
// to back on one connection and never reading the answers; 62 connections
// (two readers, an operator and another administrator) each holding an
// unfinished request of 4 MiB (two places are left to root: a status call's
// connection may be taken before the previous one's hang-up is seen).
// Counters: calls/s and p99 of the call; for the refused flood the
// connections made per second and the log bytes written per second; for the
// wake flood also the p99 of a wake; for root's status the service's peak
// resident memory and how far it rose above the idle service's (measured
// once the listing's configuration is applied).
// Run as root, in a network namespace of its own (the listing's servers
// listen on loopback):
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_ipc_attacks'
#include "foreign_peers.h"
#include "frame_codec.h"
#include "ipc_messages.h"
#include "plain_socket.h"
#include "service_activation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uid_t kReader = 65534;
constexpr uid_t kOtherReaders[] = {20001, 20002};
constexpr uid_t kStranger = 65533;
constexpr uid_t kOperator = 20003;
constexpr uid_t kAdministrator = 20010;
constexpr uid_t kOtherAdministrator = 20011;
constexpr qint64 kMiB = 1048576;
constexpr double kAdministratorSeconds = 3.0;

class Service {
public:
    Service()
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QDir(dir.path()).mkpath("config");
        QFile access(dir.filePath("config/access.json"));
        access.open(QIODevice::WriteOnly);
        access.write(QJsonDocument(QJsonObject{{"readUids", QJsonArray{int(kReader), int(kOtherReaders[0]),
                                                                       int(kOtherReaders[1])}},
                                               {"operatorUids", QJsonArray{int(kOperator)}},
                                               {"administratorUids",
                                                QJsonArray{int(kAdministrator), int(kOtherAdministrator)}}})
                         .toJson());
        access.close();
        endpoint = dir.filePath("service.sock");
        wake = dir.filePath("wake.sock");
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(KORVANE_SERVICE, {"--console", "--wake", "--state-root", dir.path(), "--form-configs",
                                        KORVANE_FORM_CONFIGS});
        process.waitForStarted();
        for (int i = 0; i < 200 && !QFileInfo::exists(endpoint); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Service()
    {
        process.terminate();
        process.waitForFinished(40000);
    }

    // The service's resident memory in bytes.
    qint64 Rss() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        return 0;
    }

    qint64 LogBytes() const
    {
        qint64 bytes = 0;
        QDirIterator files(dir.filePath("state/logs"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            bytes += QFileInfo(files.next()).size();
        return bytes;
    }

    QTemporaryDir dir;
    QString endpoint;
    QString wake;
    QProcess process;
};

std::unique_ptr<Service> service;
qint64 idleRss = 0;

// One call: connect, send the request, read the answer, hang up; true when
// it was answered "ok".
bool CallOnce(const QString& endpoint, const QString& method, const QJsonObject& params = {})
{
    const int fd = PlainSocket::Connect(endpoint);
    if (fd < 0)
        return false;
    const QByteArray frame = ipc::EncodeFrame(ipc::ToJson(ipc::Request{"1", method, params, {}}));
    bool ok = ::write(fd, frame.constData(), frame.size()) == frame.size();
    ipc::FrameDecoder decoder;
    std::optional<QByteArray> answer;
    char buffer[4096];
    while (ok && !(answer = decoder.Next())) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ok = got > 0;
        if (ok)
            decoder.Append(QByteArray(buffer, got));
    }
    ::close(fd);
    return ok && answer->contains("\"ok\":true");
}

// One status call, as 'korvane --service status' makes it.
bool StatusCall(const QString& endpoint)
{
    return CallOnce(endpoint, "health");
}

// A configuration whose listing runs to about a megabyte: 8 Modbus TCP
// Servers on loopback with 500 tags of long names each.
QJsonObject ListingOfAMegabyte()
{
    QJsonObject protocols;
    for (int p = 0; p < 8; ++p) {
        QJsonArray tags;
        for (int t = 0; t < 500; ++t)
            tags.append(QJsonObject{{"Name", QStringLiteral("t%1_").arg(t) + QString(200, 'x')},
                                    {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", t}}}});
        protocols.insert(QStringLiteral("Server %1").arg(p),
                         QJsonObject{{"Type", "Modbus TCP Server"},
                                     {"Id", QStringLiteral("server-%1").arg(p)},
                                     {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", 21000 + p}}},
                                     {"Tags", tags}});
    }
    return protocols;
}

// A valid "health" request of about 4 MB: its params hold 2,000,000 numbers.
QByteArray LargeHealthRequest()
{
    QByteArray payload = R"({"v":1,"id":"1","method":"health","params":{"pad":[0)";
    for (int i = 1; i < 2000000; ++i)
        payload += ",0";
    return ipc::EncodePayloadFrame(payload + "]}}");
}

// The first 4 MiB + 3 bytes of a frame that announces 4 MiB.
QByteArray UnfinishedRequest()
{
    QByteArray frame = ipc::EncodePayloadFrame(QByteArray(4 * kMiB, ' '));
    frame.chop(1);
    return frame;
}

enum Attack {
    kNone,
    kHeldConnections,
    kThreeReadersHolding,
    kUnreadAnswers,
    kRefusedFlood,
    kWakeFlood,
    kPipelinedLargeRequests,
    kUnfinishedRequests,
};

using Attackers = std::vector<std::unique_ptr<ForeignPeers>>;

Attackers Start(Attack attack)
{
    const std::vector<uid_t> readers{kReader, kOtherReaders[0], kOtherReaders[1]};
    Attackers attackers;
    switch (attack) {
    case kHeldConnections:
        attackers.push_back(
            std::make_unique<ForeignPeers>(service->endpoint, kReader, kReader, 1000, ForeignPeers::Mode::Hold));
        break;
    case kThreeReadersHolding:
        for (uid_t reader : readers)
            attackers.push_back(
                std::make_unique<ForeignPeers>(service->endpoint, reader, reader, 1000, ForeignPeers::Mode::Hold));
        break;
    case kUnreadAnswers: {
        QByteArray requests;
        for (int i = 0; i < 8; ++i)
            requests += ipc::EncodeFrame(ipc::ToJson(ipc::Request{QString::number(i), "protocols.list", {}, {}}));
        for (uid_t reader : readers)
            attackers.push_back(std::make_unique<ForeignPeers>(service->endpoint, reader, reader, 16,
                                                               ForeignPeers::Mode::Ask, requests));
        break;
    }
    case kRefusedFlood:
        attackers.push_back(
            std::make_unique<ForeignPeers>(service->endpoint, kStranger, kStranger, 32, ForeignPeers::Mode::Churn));
        break;
    case kWakeFlood: {
        struct stat wake {};
        ::stat(QFile::encodeName(service->wake).constData(), &wake);
        attackers.push_back(
            std::make_unique<ForeignPeers>(service->wake, kReader, wake.st_gid, 1000, ForeignPeers::Mode::Hold));
        break;
    }
    case kPipelinedLargeRequests:
        attackers.push_back(std::make_unique<ForeignPeers>(service->endpoint, kReader, kReader, 1,
                                                           ForeignPeers::Mode::Pipeline, LargeHealthRequest()));
        break;
    case kUnfinishedRequests: {
        const QByteArray request = UnfinishedRequest();
        for (const auto& [uid, count] : {std::pair{kReader, 16}, std::pair{kOtherReaders[0], 16},
                                         std::pair{kOperator, 16}, std::pair{kOtherAdministrator, 14}})
            attackers.push_back(std::make_unique<ForeignPeers>(service->endpoint, uid, uid, count,
                                                               ForeignPeers::Mode::Ask, request));
        break;
    }
    case kNone:
        break;
    }
    return attackers;
}

double P99(std::vector<double>& microseconds)
{
    if (microseconds.empty())
        return 0;
    std::sort(microseconds.begin(), microseconds.end());
    return microseconds[microseconds.size() * 99 / 100];
}

// Runs call once per iteration under the attack; p99 of the call in µs.
void Measure(benchmark::State& state, const std::function<bool()>& call)
{
    const auto attack = static_cast<Attack>(state.range(0));
    const Attackers attackers = Start(attack);
    // Let the attack reach its full strength first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long openedBefore = attackers.empty() ? 0 : attackers[0]->Opened();
    const qint64 logBefore = service->LogBytes();
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> latencies;
    qint64 rssPeak = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (!call()) {
            state.SkipWithError("the call failed");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        state.PauseTiming();
        rssPeak = std::max(rssPeak, service->Rss());
        state.ResumeTiming();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["p99_us"] = P99(latencies);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rss_mib"] = static_cast<double>(rssPeak) / kMiB;
    state.counters["rss_above_idle_mib"] = static_cast<double>(rssPeak - idleRss) / kMiB;
    if (attack == kRefusedFlood) {
        state.counters["refused/s"] = static_cast<double>(attackers[0]->Opened() - openedBefore) / seconds;
        state.counters["log_bytes/s"] = static_cast<double>(service->LogBytes() - logBefore) / seconds;
    }
}

void BM_StatusUnderAttack(benchmark::State& state)
{
    Measure(state, [] { return StatusCall(service->endpoint); });
}
BENCHMARK(BM_StatusUnderAttack)
    ->ArgName("attack")
    ->DenseRange(kNone, kUnfinishedRequests)
    ->UseRealTime()
    ->MinTime(3.0);

// What a forked process running as uid measured: status calls for a few
// seconds, their p99 and how many failed.
struct StatusFigures {
    double p99Us = 0;
    double calls = 0;
    double failed = 0;
};

StatusFigures StatusAs(uid_t uid)
{
    int results[2];
    if (::pipe(results) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        const gid_t gid = uid;
        StatusFigures figures;
        if (::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
            std::vector<double> latencies;
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kAdministratorSeconds)) {
                const auto begin = std::chrono::steady_clock::now();
                if (StatusCall(service->endpoint))
                    latencies.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
                else
                    ++figures.failed;
            }
            figures.calls = static_cast<double>(latencies.size());
            figures.p99Us = P99(latencies);
        }
        (void)!::write(results[1], &figures, sizeof figures);
        ::_exit(0);
    }
    ::close(results[1]);
    StatusFigures figures;
    if (child < 0 || ::read(results[0], &figures, sizeof figures) != sizeof figures)
        figures.failed = -1;
    ::close(results[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return figures;
}

// The non-root administrator's status calls under each attack, made by a
// process of that user for a few seconds.
void BM_AdministratorStatusUnderAttack(benchmark::State& state)
{
    const Attackers attackers = Start(static_cast<Attack>(state.range(0)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    StatusFigures figures;
    for (auto _ : state)
        figures = StatusAs(kAdministrator);
    if (figures.failed < 0)
        state.SkipWithError("no process could run as the administrator");
    state.counters["p99_us"] = figures.p99Us;
    state.counters["calls/s"] = figures.calls / kAdministratorSeconds;
    state.counters["failed"] = figures.failed;
}
BENCHMARK(BM_AdministratorStatusUnderAttack)
    ->ArgName("attack")
    ->DenseRange(kNone, kUnfinishedRequests)
    ->Iterations(1)
    ->UseRealTime();

void BM_WakeUnderAttack(benchmark::State& state)
{
    Measure(state, [] { return runtime::ServiceActivation::Wake(nullptr, service->wake, 2000); });
}
BENCHMARK(BM_WakeUnderAttack)->ArgName("attack")->Arg(kNone)->Arg(kWakeFlood)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fputs("bench_ipc_attacks acts as other users: run it as root\n", stderr);
        return 1;
    }
    service = std::make_unique<Service>();
    if (!CallOnce(service->endpoint, "configuration.apply", {{"protocols", ListingOfAMegabyte()}})) {
        std::fputs("bench_ipc_attacks: the service did not take the configuration\n", stderr);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idleRss = service->Rss();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    service.reset();
    return 0;
}

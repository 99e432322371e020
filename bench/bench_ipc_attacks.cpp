// Root's "health" while another local user attacks korvane_service, as
// 'korvane --service status' meets it: each call a fresh connection, a health
// request and its answer. Attacks, each from a forked child running as
// another user: none; a reader holding 1,000 connections (re-opened as they
// close); a user without a role connecting and hanging up as fast as it can;
// a member of the wake socket's group holding 1,000 silent wake connections.
// Counters: calls/s and p99 of the call; for the refused flood the
// connections made per second and the log bytes written per second; for the
// wake flood also the p99 of a wake.
// Run as root: build/bench/bench_ipc_attacks
#include "foreign_peers.h"
#include "frame_codec.h"
#include "ipc_messages.h"
#include "plain_socket.h"
#include "service_activation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uid_t kReader = 65534;
constexpr uid_t kStranger = 65533;

class Service {
public:
    Service()
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QDir(dir.path()).mkpath("config");
        QFile access(dir.filePath("config/access.json"));
        access.open(QIODevice::WriteOnly);
        access.write(QByteArray("{\"readUids\":[") + QByteArray::number(kReader) + "]}");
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

// One status call: connect, ask for health, read the answer, hang up.
bool StatusCall(const QString& endpoint)
{
    const int fd = PlainSocket::Connect(endpoint);
    if (fd < 0)
        return false;
    const QByteArray frame = ipc::EncodeFrame(ipc::ToJson(ipc::Request{"1", "health", {}, {}}));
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

enum Attack { kNone, kHeldConnections, kRefusedFlood, kWakeFlood };

std::unique_ptr<ForeignPeers> Start(Attack attack)
{
    switch (attack) {
    case kHeldConnections:
        return std::make_unique<ForeignPeers>(service->endpoint, kReader, kReader, 1000, ForeignPeers::Mode::Hold);
    case kRefusedFlood:
        return std::make_unique<ForeignPeers>(service->endpoint, kStranger, kStranger, 32, ForeignPeers::Mode::Churn);
    case kWakeFlood: {
        struct stat wake {};
        ::stat(QFile::encodeName(service->wake).constData(), &wake);
        return std::make_unique<ForeignPeers>(service->wake, kReader, wake.st_gid, 1000, ForeignPeers::Mode::Hold);
    }
    case kNone:
        break;
    }
    return nullptr;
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
    const std::unique_ptr<ForeignPeers> attacker = Start(attack);
    // Let the attack reach its full strength first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long openedBefore = attacker ? attacker->Opened() : 0;
    const qint64 logBefore = service->LogBytes();
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (!call()) {
            state.SkipWithError("the call failed");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["p99_us"] = P99(latencies);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (attack == kRefusedFlood) {
        state.counters["refused/s"] = static_cast<double>(attacker->Opened() - openedBefore) / seconds;
        state.counters["log_bytes/s"] = static_cast<double>(service->LogBytes() - logBefore) / seconds;
    }
}

void BM_StatusUnderAttack(benchmark::State& state)
{
    Measure(state, [] { return StatusCall(service->endpoint); });
}
BENCHMARK(BM_StatusUnderAttack)
    ->ArgName("attack")
    ->Arg(kNone)
    ->Arg(kHeldConnections)
    ->Arg(kRefusedFlood)
    ->Arg(kWakeFlood)
    ->UseRealTime()
    ->MinTime(3.0);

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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    service.reset();
    return 0;
}

// Root's "health" on the real korvane_service while an administrator applies
// plants of 80 MQTT clients of 400 tags back to back (each generation
// renames every tag, so every apply replaces the whole plant) and read-role
// callers list the protocols back to back, about 3.3 MB a listing. The first
// apply after the load is measured on its own, then each round runs once
// without readers and once with eight. Each prints root's health round trip
// p50, p99 and max in milliseconds, the health calls and listings made, what
// the service's main thread ran and how long it stood runnable waiting for
// a CPU meanwhile, and the load average. The
// MQTT clients' broker is a closed loopback port: what is measured is the
// service alone.
// Run as root (the readers run in a forked process of uid 65534, which
// access.json makes read-role):
//   build/bench/bench_readers_health [--rounds N] [--applies N] [--service PATH]
// --service compares another build's service on the same plant. --applies 0
// makes each round 5 s of listings alone: the main thread's CPU for each
// listing answered is then the cost of feeding it to its reader.
// KV_BENCH_BUSY_PROCESSES=N adds N processes spinning on the CPU.
#include "busy_load.h"
#include "frame_codec.h"
#include "ipc_messages.h"
#include "plain_socket.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uid_t kReader = 65534;
constexpr int kProtocols = 80;
constexpr int kTags = 400;
constexpr int kReaders = 8;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A port on loopback that nothing listens on.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

QJsonObject Plant(int generation, int port)
{
    QJsonObject protocols;
    for (int p = 0; p < kProtocols; ++p) {
        QJsonArray tags;
        for (int n = 0; n < kTags; ++n)
            tags.append(QJsonObject{
                {"Name", QStringLiteral("g%1 tag %2").arg(generation).arg(n)},
                {"CustomData", QJsonObject{{"Variable", QStringLiteral("plant/g%1/line%2/tag%3").arg(generation).arg(n % 20).arg(n)},
                                           {"Note", QString(16, 'n')}}}});
        protocols.insert(QStringLiteral("M%1").arg(p),
                         QJsonObject{{"Type", "MQTT"},
                                     {"Id", QStringLiteral("client-%1").arg(p)},
                                     {"CustomData", QJsonObject{{"Ip", "127.0.0.1"},
                                                                {"Port", port},
                                                                {"User", QStringLiteral("user-%1").arg(p)},
                                                                {"Pass", QStringLiteral("pw-%1").arg(p)}}},
                                     {"Tags", tags}});
    }
    return protocols;
}

QByteArray Frame(const QString& method, const QJsonObject& params = {})
{
    return ipc::EncodeFrame(ipc::ToJson(ipc::Request{"1", method, params, {}}));
}

// Sends frame on fd and reads one answer; its payload, or nothing when the
// connection failed.
std::optional<QByteArray> Call(int fd, const QByteArray& frame)
{
    if (::write(fd, frame.constData(), frame.size()) != frame.size())
        return std::nullopt;
    ipc::FrameDecoder decoder;
    std::vector<char> buffer(262144);
    while (true) {
        if (auto payload = decoder.Next())
            return payload;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0)
            return std::nullopt;
        decoder.Append(QByteArray(buffer.data(), got));
    }
}

bool Ok(const std::optional<QByteArray>& payload)
{
    return payload && payload->contains("\"ok\":true");
}

// A thread's CPU time and the time it stood runnable waiting for a CPU, in
// milliseconds, as the kernel counts them.
struct Scheduled {
    double runMs = 0;
    double waitMs = 0;
};

Scheduled MainThreadOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return {fields.value(0).toDouble() / 1e6, fields.value(1).toDouble() / 1e6};
}

class Service {
public:
    Service(const QString& program, const QJsonObject& plant)
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QDir(dir.path()).mkpath("config");
        WriteJson("config/access.json", QJsonObject{{"readUids", QJsonArray{int(kReader)}}});
        WriteJson("config/configuration.json", QJsonObject{{"schemaVersion", 1},
                                                           {"revision", 1},
                                                           {"savedAt", "2026-01-01T00:00:00.000Z"},
                                                           {"protocols", plant}});
        endpoint = dir.filePath("service.sock");
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, {"--console", "--state-root", dir.path(), "--form-configs", KORVANE_FORM_CONFIGS});
        process.waitForStarted();
    }
    ~Service()
    {
        process.terminate();
        process.waitForFinished(40000);
    }

    // Waits until the service lists the whole plant.
    bool Ready()
    {
        const auto start = Clock::now();
        while (MsSince(start) < 60000) {
            if (QFileInfo::exists(endpoint)) {
                const int fd = PlainSocket::Connect(endpoint);
                const auto health = fd >= 0 ? Call(fd, Frame("health")) : std::nullopt;
                if (fd >= 0)
                    ::close(fd);
                if (health && health->contains(QByteArray("\"protocols\":") + QByteArray::number(kProtocols)))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    QTemporaryDir dir;
    QString endpoint;
    QProcess process;

private:
    void WriteJson(const QString& name, const QJsonObject& object)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
        file.setPermissions(file.permissions() | QFileDevice::ReadOther);
    }
};

// Readers listing back to back on connections of their own, in a forked
// process of the reader uid; each listing answered is one byte on a pipe.
class Readers {
public:
    Readers(const QString& endpoint, int count)
    {
        if (count == 0 || ::pipe(listed) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(listed[0]);
            const gid_t gid = kReader;
            if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(kReader) != 0)
                ::_exit(1);
            const QByteArray request = Frame("protocols.list");
            std::vector<std::thread> threads;
            for (int i = 0; i < count; ++i)
                threads.emplace_back([&] {
                    const int fd = PlainSocket::Connect(endpoint);
                    while (fd >= 0 && Ok(Call(fd, request)))
                        (void)!::write(listed[1], "l", 1);
                });
            for (std::thread& thread : threads)
                thread.join();
            ::_exit(0);
        }
        ::close(listed[1]);
    }
    // The listings answered.
    int Stop()
    {
        if (child <= 0)
            return 0;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        int count = 0;
        char buffer[4096];
        for (ssize_t got; (got = ::read(listed[0], buffer, sizeof buffer)) > 0;)
            count += static_cast<int>(got);
        ::close(listed[0]);
        return count;
    }

private:
    pid_t child = -1;
    int listed[2] = {-1, -1};
};

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

// Root's health every 10 ms (a monitor's pace: a stall is met by the call
// that comes during it) while applies are made back to back, each plant
// after the other one (applied counts the applies made so far).
void Round(Service& service, const QByteArray plants[2], int& applied, int applies, int readerCount,
           const char* what = "")
{
    Readers readers(service.endpoint, readerCount);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Scheduled before = MainThreadOf(service.process.processId());
    std::atomic_bool done{false};
    std::atomic_int failedApplies{0};
    std::thread applier([&] {
        const int fd = PlainSocket::Connect(service.endpoint);
        for (int n = 0; n < applies; ++n)
            if (!Ok(Call(fd, plants[applied++ % 2])))
                ++failedApplies;
        ::close(fd);
        if (applies == 0)
            std::this_thread::sleep_for(std::chrono::seconds(5));
        done = true;
    });
    const int monitor = PlainSocket::Connect(service.endpoint);
    const QByteArray health = Frame("health");
    std::vector<double> latencies;
    int failedHealth = 0;
    while (!done) {
        const auto start = Clock::now();
        if (Ok(Call(monitor, health)))
            latencies.push_back(MsSince(start));
        else
            ++failedHealth;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    applier.join();
    ::close(monitor);
    const Scheduled after = MainThreadOf(service.process.processId());
    const int listings = readers.Stop();
    std::printf("%7d %7.1f %7.1f %8.1f %7zu %8d %8.0f %8.0f %6.1f %s%s\n", readerCount, Percentile(latencies, 0.5),
                Percentile(latencies, 0.99), latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()),
                latencies.size(), listings, after.runMs - before.runMs, after.waitMs - before.waitMs,
                BusyLoad::LoadAverage(), what, failedApplies || failedHealth ? "  (calls failed)" : "");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QString program = KORVANE_SERVICE;
    int rounds = 3;
    int applies = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--service"))
            program = argv[i + 1];
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--applies"))
            applies = std::atoi(argv[i + 1]);
    }
    const int port = ClosedPort();
    const QByteArray plants[2] = {Frame("configuration.apply", {{"protocols", Plant(1, port)}}),
                                  Frame("configuration.apply", {{"protocols", Plant(2, port)}})};
    BusyLoad busy;
    Service service(program, Plant(2, port));
    if (!service.Ready()) {
        std::fprintf(stderr, "the service did not come up with the plant\n");
        return 1;
    }
    std::printf("%s, %d applies a round, %d busy processes\n", qPrintable(program), applies, busy.Processes());
    std::printf("readers  p50_ms  p99_ms   max_ms  health listings main_cpu main_runq  load1\n");
    // The first save after a load compares with the file as it was read, once.
    int applied = 0;
    Round(service, plants, applied, 1, 0, "(the first apply after the load)");
    for (int round = 0; round < rounds; ++round)
        for (const int readerCount : {0, kReaders})
            Round(service, plants, applied, applies, readerCount);
    return 0;
}

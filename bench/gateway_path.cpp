// The data path at plant scale: a Modbus TCP device's holding registers,
// polled by the gateway and linked one to one to MQTT tags, counted by an
// MQTT subscriber. Starts its own peers on loopback (the libmodbus device and
// the libmosquitto subscriber of gateway_path_peers, and a mosquitto broker),
// runs the gateway in this process and prints delivered values/s, CPU seconds
// per 1,000 values, latency from the device's answer to the subscriber,
// peak RSS and skipped poll cycles, and the broker's own CPU seconds per
// 1,000 values; with --service also each of the service's threads' wakes,
// preemptions and CPU.
//
// With --service the real korvane_service runs the gateway's configuration
// instead (from a state root of its own, written before it starts), and the
// CPU and RSS are the service's.
//
// The broker sends each packet at once, as a broker tuned for latency does;
// with --broker-nagle it holds small packets until the last is acknowledged,
// as mosquitto does unless told otherwise, which with the subscriber's
// delayed acknowledgements stalls a poll cycle's burst by 40 ms now and then
// whatever stands in front of it.
//
// With --broker-share F the broker runs only a share F (0 to 1) of the time,
// in slices of 2 ms (this process stops and continues it, as a host that
// shares the broker's core does), so that the broker is the bottleneck at
// any load on any machine and the saturated path can be measured: values/s
// is then what the broker takes, and the age of the delivered values shows
// how long they waited. The broker is stopped by the clock, not by the CPU
// it used: a moment it waits for its publisher within its slice is lost to
// it, so a publisher that fills the broker's socket ahead of its stops
// keeps it busier than one that leaves each tag's newest value to wait
// where a newer one can still replace it.
//
// The latency is the age of each delivered value, from the device's answer
// to the subscriber; it is given in milliseconds and in poll periods.
// gateway_path_trace.py runs this with --service and shows where the age
// goes, stage by stage of a poll cycle.
//
// Idle, as a plant's quiet gateway runs: --registers 10 --period-ms 1000
// --seconds 30 --service; gateway_cpu_s is then the service's CPU seconds
// per 30 s and peak_rss_mb its resident memory.
//
// KV_BENCH_BUSY_PROCESSES=N runs N processes spinning on the CPU beside it
// all the while (busy_load.h), as the other work of a busy machine does.
//
// With --broker-only HOW a C libmosquitto publisher of gateway_path_peers
// takes the place of the device and the gateway, so its figures are what the
// broker path alone can carry. HOW "echo" gives it the gateway's
// subscriptions (each topic comes back to it); "nolocal" the gateway's MQTT 5
// subscriptions, which nothing comes back on; "echo,cork" also sends each
// period's publishes in full segments; "none" publishes only.
//
// With --sink-broker a broker that has room takes mosquitto's place: the sink
// of gateway_path_peers takes every publish at once and counts it as the
// subscriber would, routing nothing, so the rate is what the publisher hands
// over, the gateway's or (with --against-broker-alone) the C publisher's,
// and never the broker's limit; broker_core_share is then the sink's.
//
// With --no-link the registers are polled and not linked: the poll's own
// pace, device_reads_per_s against reads_asked_per_s, with nothing to
// deliver.
//
// With --against-broker-alone the broker alone is measured first with the
// same offered load (this program again with --broker-only nolocal: the C
// publisher straight to a broker of its own, with the gateway's MQTT 5
// session and its No Local subscriptions to every topic, so the broker
// matches each publish against them as it does the gateway's, and nothing
// comes back), and the gateway's values/s is also given as a share of that.
// With --rounds N as well, N rounds of the two, each run on its own, with
// each round's pair and the median share (gateway_path_rounds.h).
//
//   gateway_path [--registers N] [--period-ms P] [--seconds S] [--warmup S] [--broker-only HOW]
//                [--service | --service-path PATH] [--broker-nagle] [--broker-share F] [--no-link]
//                [--sink-broker] [--against-broker-alone [--rounds N]]
#include "busy_load.h"
#include "gateway_path_rounds.h"
#include "gateway_path_shared.h"
#include "process_cpu.h"
#include "log_manager.h"
#include "log_paths.h"
#include "mosquitto_test_broker.h"
#include "protocol_manager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/mman.h>
#include <sys/resource.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

struct Options {
    int registers = 5000;
    int periodMs = 100;
    double seconds = 10;
    double warmup = 3;
    QString brokerOnly;
    QString service;  // the korvane_service to run; empty: the gateway runs here
    bool brokerNagle = false;
    double brokerShare = 1;
    bool noLink = false;
    bool sinkBroker = false;
    bool againstBrokerAlone = false;
    int rounds = 1;
};

Options ParseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.addOptions({{"registers", "Holding registers polled and linked.", "N", "5000"},
                       {"period-ms", "Poll period in milliseconds.", "P", "100"},
                       {"seconds", "Measured seconds.", "S", "10"},
                       {"warmup", "Seconds before measuring.", "S", "3"},
                       {"broker-only", "A C publisher stands in for the device and the gateway.", "HOW"},
                       {"service", "Run the configuration in this build's korvane_service."},
                       {"service-path", "Run the configuration in the korvane_service at PATH.", "PATH"},
                       {"broker-nagle", "Leave the broker's sockets as installed (small packets wait for acknowledgements)."},
                       {"broker-share", "Let the broker run only this share of the time (0 to 1).", "F", "1"},
                       {"no-link", "Poll the registers without linking them anywhere."},
                       {"sink-broker", "A sink that takes every publish at once stands in for the broker and the subscriber."},
                       {"against-broker-alone", "Measure the broker alone first and give the gateway's rate as a share of it."},
                       {"rounds", "With --against-broker-alone: rounds of the two, and the median share.", "N", "1"}});
    parser.addHelpOption();
    parser.process(app);
    Options options;
    options.registers = qBound(1, parser.value("registers").toInt(), GATEWAY_PATH_MAX_REGISTERS);
    options.periodMs = qMax(1, parser.value("period-ms").toInt());
    options.seconds = parser.value("seconds").toDouble();
    options.warmup = parser.value("warmup").toDouble();
    options.brokerOnly = parser.value("broker-only");
    options.brokerNagle = parser.isSet("broker-nagle");
    options.brokerShare = qBound(0.01, parser.value("broker-share").toDouble(), 1.0);
    options.noLink = parser.isSet("no-link");
    options.sinkBroker = parser.isSet("sink-broker");
    options.againstBrokerAlone = parser.isSet("against-broker-alone") && options.brokerOnly.isEmpty();
    options.rounds = qMax(1, parser.value("rounds").toInt());
    if (parser.isSet("service-path"))
        options.service = parser.value("service-path");
    else if (parser.isSet("service"))
        options.service = QStringLiteral(KV_KORVANE_SERVICE);
    return options;
}

template <typename T>
T Load(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident set size now, in MB, of this process (pid 0) or another of ours.
double RssMb(qint64 pid)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/statm") : QStringLiteral("/proc/%1/statm").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? static_cast<double>(fields[1].toLongLong()) * 4096 / 1e6 : 0;
}

// One thread's voluntary context switches (its wakes after sleeping), the
// times it was preempted, and its CPU nanoseconds, from /proc.
struct ThreadCounts {
    QString name;
    qint64 wakes = 0;
    qint64 preempted = 0;
    qint64 cpuNs = 0;
};

// Every thread of another process of ours, by thread id.
QMap<QString, ThreadCounts> TakeThreadCounts(qint64 pid)
{
    QMap<QString, ThreadCounts> threads;
    if (pid == 0)
        return threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadCounts counts;
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        counts.name = QString::fromUtf8(comm.readAll().trimmed()).replace(QLatin1Char(' '), QLatin1Char('_'));
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                counts.wakes = line.mid(24).trimmed().toLongLong();
            else if (line.startsWith("nonvoluntary_ctxt_switches:"))
                counts.preempted = line.mid(27).trimmed().toLongLong();
        }
        counts.cpuNs = schedstat.readAll().split(' ').value(0).toLongLong();
        threads.insert(tid, counts);
    }
    return threads;
}

// What the counters hold at one moment.
struct Sample {
    qint64 received = 0;
    qint64 cycles = 0;
    qint64 reads = 0;
    qint64 registersRead = 0;
    double cpu = 0;
    double brokerCpu = 0;
    QList<qint64> buckets;
    QMap<QString, ThreadCounts> threads;
};

Sample TakeSample(const GatewayPathShared& shared, qint64 brokerPid, qint64 gatewayPid)
{
    Sample sample;
    sample.brokerCpu = ProcessCpuSeconds(brokerPid);
    sample.received = Load(shared.received);
    sample.cycles = Load(shared.firstRegisterReads);
    sample.reads = Load(shared.deviceReads);
    sample.registersRead = Load(shared.deviceRegisters);
    sample.cpu = gatewayPid == 0 ? CpuSeconds() : ProcessCpuSeconds(gatewayPid);
    sample.threads = TakeThreadCounts(gatewayPid);
    sample.buckets.resize(GATEWAY_PATH_BUCKETS);
    for (int i = 0; i < GATEWAY_PATH_BUCKETS; ++i)
        sample.buckets[i] = Load(shared.latencyBuckets[i]);
    return sample;
}

double PercentileMs(const Sample& from, const Sample& to, double fraction)
{
    qint64 total = 0;
    for (int i = 0; i < GATEWAY_PATH_BUCKETS; ++i)
        total += to.buckets[i] - from.buckets[i];
    const auto wanted = static_cast<qint64>(fraction * static_cast<double>(total));
    qint64 seen = 0;
    for (int i = 0; i < GATEWAY_PATH_BUCKETS; ++i) {
        seen += to.buckets[i] - from.buckets[i];
        if (seen > wanted)
            return (i + 1) * GATEWAY_PATH_BUCKET_US / 1000.0;
    }
    return 0;
}

// The shared file, mapped; unmapped with the object.
class SharedFile {
public:
    explicit SharedFile(const QString& path) : file(path)
    {
        if (!file.open(QIODevice::ReadWrite) || !file.resize(sizeof(GatewayPathShared)))
            return;
        void* mapped = mmap(nullptr, sizeof(GatewayPathShared), PROT_READ | PROT_WRITE, MAP_SHARED, file.handle(), 0);
        if (mapped != MAP_FAILED)
            data = static_cast<GatewayPathShared*>(mapped);
    }
    ~SharedFile()
    {
        if (data)
            munmap(data, sizeof(GatewayPathShared));
    }
    QString fileName() const { return file.fileName(); }
    // Takes the room for the first answer times of registers 0 to
    // registers - 1 now. The file is sparse, and each register's first value
    // and every 256th after it are a page of their own: written first by the
    // device as it answers, each page costs the disk a block, about 0.1 ms,
    // and the first poll cycle of 20,000 registers took two seconds more
    // than the device's answers do, inside the measured seconds. The pages
    // taken here hold up to 64 MiB of slots, and at least each register's
    // first 256 values.
    void TakeRoomForAnswers(int registers)
    {
        if (!data)
            return;
        registers = std::clamp(registers, 0, GATEWAY_PATH_MAX_REGISTERS);
        const size_t slotBytes = sizeof(data->answers[0][0]);
        const size_t mostBytes = size_t{64} << 20;
        const size_t slotCount = std::clamp<size_t>(mostBytes / slotBytes / std::max(registers, 1), 256,
                                                    GATEWAY_PATH_ANSWER_SLOTS);
        for (int reg = 0; reg < registers; ++reg)
            std::memset(data->answers[reg], 0, slotCount * slotBytes);
    }
    GatewayPathShared* data = nullptr;

private:
    QFile file;
};

// A peer process, killed with the object.
class Peer {
public:
    bool Start(const QString& role, quint16 port, const QString& sharedPath, const QStringList& more = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(KV_GATEWAY_PATH_PEERS), QStringList{role, QString::number(port), sharedPath} + more);
        return process.waitForStarted(5000);
    }
    bool WaitForLine() { return process.waitForReadyRead(5000); }
    qint64 ProcessId() const { return process.processId(); }
    ~Peer()
    {
        process.kill();
        process.waitForFinished(5000);
    }

private:
    QProcess process;
};

ProtocolData ModbusSource(int registers, int periodMs, quint16 port, bool linked)
{
    ProtocolData data;
    data.name = QStringLiteral("plc");
    data.type = ProtocolType::ModbusTcpClient;
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", port}, {"PollingTime", periodMs}, {"Timeout", 1000}};
    for (int i = 0; i < registers; ++i) {
        ProtocolTag tag;
        tag.name = QStringLiteral("r%1").arg(i, 5, 10, QLatin1Char('0'));
        tag.customData = {{"RegisterType", 4}, {"Address", i}, {"Id", 1}};
        if (!linked) {
            data.AddNewTag(tag);
            continue;
        }
        const QString destinationTag = tag.name;
        const QString linkName = ProtocolTagLink::MakeLinkName(QStringLiteral("broker"), destinationTag);
        tag.links.insert(linkName, {linkName, QStringLiteral("broker"), destinationTag, {}});
        data.AddNewTag(tag);
    }
    return data;
}

ProtocolData MqttDestination(int registers, quint16 port)
{
    ProtocolData data;
    data.name = QStringLiteral("broker");
    data.type = ProtocolType::Mqtt;
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", port}, {"id", "gateway-path"}};
    for (int i = 0; i < registers; ++i) {
        ProtocolTag tag;
        tag.name = QStringLiteral("r%1").arg(i, 5, 10, QLatin1Char('0'));
        tag.customData = {{"Variable", QStringLiteral("bench/r/%1").arg(i)}};
        data.AddNewTag(tag);
    }
    return data;
}

// Runs the event loop for seconds, noting the peak RSS every 100 ms. The
// loop sleeps between events as the service's does: the timed
// processEvents() never waits and would spin this thread.
// Gives the seconds it ran, which the rates are taken over.
double RunFor(double seconds, qint64 gatewayPid, double* peakRssMb)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout,
                     [gatewayPid, peakRssMb] { *peakRssMb = qMax(*peakRssMb, RssMb(gatewayPid)); });
    probe.start(100);
    // Precise: a coarse timer may end the window 5 % late.
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
}

// Lets a process run only a share of the time, in 2 ms slices, until the
// object goes; the process is left running.
class CpuQuota {
public:
    CpuQuota(qint64 pid, double share)
    {
        if (share >= 1 || pid <= 0)
            return;
        const auto runNs = static_cast<long>(share * kSliceNs);
        thread = std::thread([this, pid, runNs] {
            while (!stop.load()) {
                Sleep(runNs);
                ::kill(static_cast<pid_t>(pid), SIGSTOP);
                Sleep(kSliceNs - runNs);
                ::kill(static_cast<pid_t>(pid), SIGCONT);
            }
        });
    }
    ~CpuQuota()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }

private:
    static constexpr long kSliceNs = 2000000;
    static void Sleep(long ns)
    {
        const timespec at{0, ns};
        nanosleep(&at, nullptr);
    }
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The bytes of every file under dir.
qint64 TreeBytes(const QString& dir)
{
    qint64 bytes = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

// korvane_service with the gateway's configuration in a state root of its
// own, stopped with the object.
class Service {
public:
    bool Start(const QString& program, const QString& root, const QList<ProtocolData>& protocols)
    {
        QJsonObject entries;
        for (const ProtocolData& data : protocols)
            entries.insert(data.name, ProtocolManager::ProtocolDataToJson(data));
        const QJsonObject configuration{{"schemaVersion", 1}, {"revision", 1}, {"protocols", entries}};
        QFile file(QDir(root).filePath(QStringLiteral("config/configuration.json")));
        if (!QDir().mkpath(QDir(root).filePath(QStringLiteral("config"))) || !file.open(QIODevice::WriteOnly)
            || file.write(QJsonDocument(configuration).toJson()) < 0)
            return false;
        file.close();
        // Its start-up lines and warnings are no part of the measurement.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QDir(root).filePath(QStringLiteral("service.err")));
        process.start(program, {QStringLiteral("--console"), QStringLiteral("--state-root"), root,
                                QStringLiteral("--form-configs"), QStringLiteral(KV_FORM_CONFIGS)});
        return process.waitForStarted(5000);
    }
    qint64 ProcessId() const { return process.processId(); }
    ~Service()
    {
        process.terminate();
        if (!process.waitForFinished(40000))
            process.kill();
        process.waitForFinished(5000);
    }

private:
    QProcess process;
};

// This program's arguments for one run of options, without the comparison.
QStringList RunArguments(const Options& options)
{
    QStringList arguments{QStringLiteral("--registers"), QString::number(options.registers),
                          QStringLiteral("--period-ms"), QString::number(options.periodMs),
                          QStringLiteral("--seconds"),   QString::number(options.seconds),
                          QStringLiteral("--warmup"),    QString::number(options.warmup),
                          QStringLiteral("--broker-share"), QString::number(options.brokerShare)};
    if (options.brokerNagle)
        arguments.append(QStringLiteral("--broker-nagle"));
    if (options.noLink)
        arguments.append(QStringLiteral("--no-link"));
    if (options.sinkBroker)
        arguments.append(QStringLiteral("--sink-broker"));
    if (!options.service.isEmpty())
        arguments.append({QStringLiteral("--service-path"), options.service});
    return arguments;
}

// The values/s of this program run with the same load and broker but with
// the C publisher in place of the device and the gateway; 0 when it fails.
double BrokerAloneValuesPerSecond(const Options& options)
{
    const QStringList arguments = RunArguments(options) + QStringList{QStringLiteral("--broker-only"), QStringLiteral("nolocal")};
    return RunGatewayPath(arguments, options.seconds + options.warmup).value(QStringLiteral("values_per_s")).toDouble();
}

// The longest the gateway may take to start and bring its first cycle through.
constexpr int kMostStartMs = 120000;

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = ParseOptions(app);
    if (options.againstBrokerAlone && options.rounds > 1)
        return RunGatewayPathRounds(RunArguments(options), options.rounds);
    // Before this run's peers start, so the two never share the machine.
    const double brokerAlone = options.againstBrokerAlone ? BrokerAloneValuesPerSecond(options) : 0;
    QTemporaryDir work;
    LogPaths::SetRoot(work.filePath(QStringLiteral("logs")));
    LogManager::Instance();

    SharedFile shared(work.filePath(QStringLiteral("shared")));
    shared.TakeRoomForAnswers(options.registers);
    MosquittoTestBroker broker;
    if (!options.brokerNagle)
        broker.SendWithoutDelay();
    const quint16 devicePort = MosquittoTestBroker::FreePort();
    const quint16 brokerPort = options.sinkBroker ? MosquittoTestBroker::FreePort() : 0;
    Peer source;
    Peer subscriber;
    const bool brokerStarted = options.sinkBroker
        ? subscriber.Start(QStringLiteral("sink"), brokerPort, shared.fileName()) && subscriber.WaitForLine()
        : broker.Start() && subscriber.Start(QStringLiteral("subscriber"), broker.Port(), shared.fileName());
    if (!shared.data || !brokerStarted || !WaitFor([&] { return Load(shared.data->subscribed) == 1; }, 5000)) {
        std::fprintf(stderr, "could not start the peers\n");
        return 1;
    }
    const quint16 destinationPort = options.sinkBroker ? brokerPort : broker.Port();
    const qint64 brokerPid = options.sinkBroker ? subscriber.ProcessId() : broker.ProcessId();

    std::unique_ptr<ProtocolManager> manager;
    Service service;
    qint64 gatewayPid = 0;
    if (!options.brokerOnly.isEmpty()) {
        if (!source.Start(QStringLiteral("publisher"), destinationPort, shared.fileName(),
                          {QString::number(options.registers), QString::number(options.periodMs), options.brokerOnly})) {
            std::fprintf(stderr, "could not start the publisher\n");
            return 1;
        }
    } else {
        if (!source.Start(QStringLiteral("device"), devicePort, shared.fileName()) || !source.WaitForLine()) {
            std::fprintf(stderr, "could not start the device\n");
            return 1;
        }
        const ProtocolData destination = MqttDestination(options.registers, destinationPort);
        const ProtocolData source = ModbusSource(options.registers, options.periodMs, devicePort, !options.noLink);
        if (!options.service.isEmpty()) {
            if (!service.Start(options.service, work.filePath(QStringLiteral("service")), {destination, source})) {
                std::fprintf(stderr, "could not start %s\n", qPrintable(options.service));
                return 1;
            }
            gatewayPid = service.ProcessId();
        } else {
            manager = std::make_unique<ProtocolManager>();
            manager->CreateNewProtocolInstance(destination.name, destination.type, destination);
            manager->CreateNewProtocolInstance(source.name, source.type, source);
            manager->ConnectAllProtocols();
        }
    }

    // The warm-up starts once a whole cycle has come through (or, with no
    // link, been read): a service of 20,000 tags and links takes seconds to
    // load and save its configuration, which would otherwise fall into the
    // measured seconds on a busy machine.
    QElapsedTimer starting;
    starting.start();
    const int64_t& throughPath = options.noLink ? shared.data->firstRegisterReads : shared.data->received;
    const qint64 wholeCycle = options.noLink ? 2 : options.registers;
    if (!WaitFor([&] { return Load(throughPath) >= wholeCycle; }, kMostStartMs)) {
        std::fprintf(stderr, "nothing came through within %d s\n", kMostStartMs / 1000);
        return 1;
    }
    const double startSeconds = static_cast<double>(starting.elapsed()) / 1000;

    // The service logs under its state root, this process under its own.
    const QString logs = work.filePath(options.service.isEmpty() ? QStringLiteral("logs") : QStringLiteral("service"));
    const CpuQuota quota(brokerPid, options.brokerShare);
    const BusyLoad busy;
    double peakRss = 0;
    RunFor(options.warmup, gatewayPid, &peakRss);
    const Sample start = TakeSample(*shared.data, brokerPid, gatewayPid);
    const qint64 logBytesBefore = TreeBytes(logs);
    const double seconds = RunFor(options.seconds, gatewayPid, &peakRss);
    const Sample end = TakeSample(*shared.data, brokerPid, gatewayPid);
    const qint64 logBytes = TreeBytes(logs) - logBytesBefore;

    const double values = static_cast<double>(end.received - start.received);
    const double expectedCycles = std::floor(seconds * 1000.0 / options.periodMs);
    const double skipped = qMax(0.0, expectedCycles - static_cast<double>(end.cycles - start.cycles));
    std::printf("registers=%d period_ms=%d seconds=%.1f gateway=%s broker=%s broker_share=%.2f\n", options.registers,
                options.periodMs, options.seconds, options.service.isEmpty() ? "in-process" : "korvane_service",
                options.sinkBroker ? "sink" : "mosquitto", options.brokerShare);
    std::printf("values_per_s=%.0f\n", values / seconds);
    std::printf("start_s=%.1f\n", startSeconds);
    if (options.againstBrokerAlone) {
        std::printf("broker_alone_values_per_s=%.0f\n", brokerAlone);
        std::printf("share_of_broker_alone=%.3f\n", brokerAlone > 0 ? values / seconds / brokerAlone : 0.0);
    }
    // A read covers at most 125 neighbouring registers.
    const int readsPerCycle = (options.registers + 124) / 125;
    std::printf("reads_asked_per_s=%.0f\n", readsPerCycle * 1000.0 / options.periodMs);
    std::printf("device_reads_per_s=%.0f\n", static_cast<double>(end.reads - start.reads) / seconds);
    // Reads split for a destination that carries slowly cover fewer
    // registers each: the values read per second tell what was read.
    std::printf("values_asked_per_s=%.0f\n", options.registers * 1000.0 / options.periodMs);
    std::printf("device_values_per_s=%.0f\n", static_cast<double>(end.registersRead - start.registersRead) / seconds);
    std::printf("cpu_s_per_1000=%.4f\n", values > 0 ? (end.cpu - start.cpu) * 1000.0 / values : 0.0);
    std::printf("gateway_cpu_s=%.4f\n", end.cpu - start.cpu);
    std::printf("broker_cpu_s_per_1000=%.4f\n",
                values > 0 ? (end.brokerCpu - start.brokerCpu) * 1000.0 / values : 0.0);
    std::printf("broker_core_share=%.2f\n", (end.brokerCpu - start.brokerCpu) / seconds);
    std::printf("latency_p50_ms=%.2f\n", PercentileMs(start, end, 0.50));
    std::printf("latency_p90_ms=%.2f\n", PercentileMs(start, end, 0.90));
    std::printf("latency_p99_ms=%.2f\n", PercentileMs(start, end, 0.99));
    std::printf("latency_p999_ms=%.2f\n", PercentileMs(start, end, 0.999));
    // The same ages in poll periods, the measure of freshness at any rate.
    for (const auto& [name, fraction] : {std::pair{"p50", 0.50}, {"p90", 0.90}, {"p99", 0.99}})
        std::printf("age_%s_periods=%.2f\n", name, PercentileMs(start, end, fraction) / options.periodMs);
    // Written while measured, including what the buffers hand on within the
    // writer's flush period.
    std::printf("log_bytes_per_value=%.0f\n", values > 0 ? static_cast<double>(logBytes) / values : 0.0);
    std::printf("peak_rss_mb=%.1f\n", peakRss);
    std::printf("busy_processes=%d load_1m=%.2f\n", busy.Processes(), BusyLoad::LoadAverage());
    std::printf("skipped_cycles=%.0f\n", skipped);
    // The service's threads over the measured seconds: how often each woke
    // from sleep, was preempted, and its CPU.
    for (auto thread = end.threads.cbegin(); thread != end.threads.cend(); ++thread) {
        const ThreadCounts before = start.threads.value(thread.key(), ThreadCounts{thread->name});
        std::printf("thread=%s wakes=%lld preempted=%lld cpu_ms=%.1f\n", qPrintable(thread->name),
                    static_cast<long long>(thread->wakes - before.wakes),
                    static_cast<long long>(thread->preempted - before.preempted),
                    static_cast<double>(thread->cpuNs - before.cpuNs) / 1e6);
    }
    std::printf("unmatched=%lld\n", static_cast<long long>(Load(shared.data->unmatched)));
    std::fflush(stdout);

    manager.reset();
    LogManager::Instance()->flushAndStop();
    return 0;
}

// One link hop: a fake source device reports a value, the protocol manager
// forwards it, a fake destination device writes it. Measures forwarded values
// per second (bursts) and the hop's latency at a steady 5,000 values/s, with
// 1, 50 and 200 live protocols of 100 tags each.
#include "fake_protocol.h"
#include "log_manager.h"
#include "log_paths.h"
#include "protocol_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

constexpr int kTags = 100;
constexpr int kLinkedTags = 50;  // tag i < 50 feeds tag i + 50 of the next protocol

using Clock = std::chrono::steady_clock;

std::atomic<long long> writes{0};
std::mutex latencyMutex;
std::vector<double> latenciesUs;

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Values carry the time they were reported, so the destination can tell the
// hop's latency.
void RecordWrite(const QString&, const QString&, const QString& value)
{
    const double us = static_cast<double>(NowNs() - value.toLongLong()) / 1000.0;
    {
        std::lock_guard<std::mutex> lock(latencyMutex);
        latenciesUs.push_back(us);
    }
    writes.fetch_add(1, std::memory_order_relaxed);
}

QString Name(int index)
{
    return QStringLiteral("P%1").arg(index);
}

std::unique_ptr<ProtocolManager> BuildRing(int protocols)
{
    auto manager = std::make_unique<ProtocolManager>();
    for (int p = 0; p < protocols; ++p) {
        ProtocolData data;
        data.name = Name(p);
        data.type = FakeProtocol::kType;
        data.customData = {{"FakeEcho", false}};
        for (int t = 0; t < kTags; ++t) {
            ProtocolTag tag;
            tag.name = QStringLiteral("t%1").arg(t);
            if (t < kLinkedTags) {
                const QString destination = Name((p + 1) % protocols);
                const QString destinationTag = QStringLiteral("t%1").arg(t + kLinkedTags);
                tag.links.insert(ProtocolTagLink::MakeLinkName(destination, destinationTag),
                                 {ProtocolTagLink::MakeLinkName(destination, destinationTag), destination,
                                  destinationTag, {}});
            }
            data.AddNewTag(tag);
        }
        manager->CreateNewProtocolInstance(data.name, data.type, data);
    }
    manager->ConnectAllProtocols();
    return manager;
}

bool WaitForWrites(long long target, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (writes.load(std::memory_order_relaxed) < target) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void Report(int protocols, long long sequence)
{
    const int source = static_cast<int>(sequence % protocols);
    const int tag = static_cast<int>((sequence / protocols) % kLinkedTags);
    FakeProtocol::Report(Name(source), QStringLiteral("t%1").arg(tag), QString::number(NowNs()));
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

void Reset()
{
    writes = 0;
    std::lock_guard<std::mutex> lock(latencyMutex);
    latenciesUs.clear();
}

std::vector<double> TakeLatencies()
{
    std::lock_guard<std::mutex> lock(latencyMutex);
    return std::move(latenciesUs);
}

// Bursts of values as fast as the sources report them.
void BM_LinkHopThroughput(benchmark::State& state)
{
    const int protocols = static_cast<int>(state.range(0));
    constexpr int kBurst = 20000;
    auto manager = BuildRing(protocols);
    QCoreApplication::processEvents();
    long long sequence = 0;
    double seconds = 0;
    for (auto _ : state) {
        Reset();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kBurst; ++i)
            Report(protocols, sequence++);
        if (!WaitForWrites(kBurst, 30000)) {
            state.SkipWithError("values were lost");
            break;
        }
        seconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["values_per_s"] = static_cast<double>(kBurst) * static_cast<double>(state.iterations()) / seconds;
    const std::vector<double> latencies = TakeLatencies();
    state.counters["burst_p50_us"] = Percentile(latencies, 0.50);
    manager.reset();
}

// A steady rate of 5,000 values per second for one second.
void BM_LinkHopLatency(benchmark::State& state)
{
    const int protocols = static_cast<int>(state.range(0));
    constexpr int kRate = 5000;
    constexpr int kValues = 5000;
    auto manager = BuildRing(protocols);
    QCoreApplication::processEvents();
    long long sequence = 0;
    std::vector<double> all;
    for (auto _ : state) {
        Reset();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kValues; ++i) {
            const Clock::time_point due = start + std::chrono::microseconds(1000000LL * i / kRate);
            while (Clock::now() < due)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
            Report(protocols, sequence++);
        }
        if (!WaitForWrites(kValues, 30000)) {
            state.SkipWithError("values were lost");
            break;
        }
        const std::vector<double> latencies = TakeLatencies();
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    state.counters["p50_us"] = Percentile(all, 0.50);
    state.counters["p99_us"] = Percentile(all, 0.99);
    manager.reset();
}

// What one hop is made of: each step alone, in bursts of 20,000 issued from
// this (the manager's) thread to one fake device of 100 tags on a worker.
constexpr int kStepBurst = 20000;

class StepFixture {
public:
    StepFixture()
    {
        ProtocolData data;
        data.name = QStringLiteral("S");
        data.customData = {{"FakeEcho", false}};
        for (int t = 0; t < kTags; ++t) {
            ProtocolTag tag;
            tag.name = QStringLiteral("t%1").arg(t);
            data.AddNewTag(tag);
        }
        device = ProtocolIf::CreateProtocol(FakeProtocol::kType, data, nullptr);
        device->Connect();
        worker.start();
        device->moveToThread(&worker);
    }

    ~StepFixture()
    {
        QMetaObject::invokeMethod(device.get(), "MoveToThreadSlot", Qt::BlockingQueuedConnection,
                                  Q_ARG(QThread*, QThread::currentThread()));
        device.reset();
        worker.quit();
        worker.wait();
    }

    // Seconds for kStepBurst calls of issue(i), until answered() reaches kStepBurst.
    template <typename Issue>
    double Burst(Issue issue, const std::atomic<long long>& answered)
    {
        Reset();
        answers = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kStepBurst; ++i)
            issue(i);
        while (answered.load() < kStepBurst)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }

    QThread worker;
    ProtocolIf::Pointer device;
    QObject context;
    std::atomic<long long> answers{0};
};

void ReportRate(benchmark::State& state, double seconds)
{
    const double calls = static_cast<double>(kStepBurst) * static_cast<double>(state.iterations());
    state.counters["per_s"] = calls / seconds;
    state.counters["us_each"] = seconds * 1e6 / calls;
}

template <typename Step>
void RunStep(benchmark::State& state, Step step)
{
    StepFixture fixture;
    double seconds = 0;
    for (auto _ : state)
        seconds += step(fixture);
    ReportRate(state, seconds);
}

// A device's value reaching the manager's thread as ValueChanged.
void BM_StepValueChanged(benchmark::State& state)
{
    RunStep(state, [](StepFixture& f) {
        QObject::connect(f.device.get(), &ProtocolIf::ValueChanged, &f.context, [&f] { ++f.answers; });
        const double seconds = f.Burst(
            [](int i) { FakeProtocol::Report("S", QStringLiteral("t%1").arg(i % kTags), QString::number(NowNs())); },
            f.answers);
        QObject::disconnect(f.device.get(), nullptr, &f.context, nullptr);
        return seconds;
    });
}

// A snapshot of the device's data, answered on the manager's thread.
void BM_StepSnapshot(benchmark::State& state)
{
    RunStep(state, [](StepFixture& f) {
        return f.Burst(
            [&f](int) {
                f.device->GetProperties().then(&f.context, [&f](const ProtocolData&) { ++f.answers; });
            },
            f.answers);
    });
}

// A publish written by the device, its result back on the manager's thread.
void BM_StepPublish(benchmark::State& state)
{
    RunStep(state, [](StepFixture& f) {
        return f.Burst(
            [&f](int i) {
                f.device->Publish(QStringLiteral("t%1").arg(i % kTags), QString::number(NowNs()), "A::x")
                    .then(&f.context, [&f](bool) { ++f.answers; });
            },
            f.answers);
    });
}

// The manager's log call for a changed value.
void BM_StepLogValue(benchmark::State& state)
{
    RunStep(state, [](StepFixture& f) {
        return f.Burst(
            [&f](int i) {
                LogManager::Instance()->logTagValueChanged("S", "Fake Device", QStringLiteral("t%1").arg(i % kTags),
                                                           QVariant(QString::number(NowNs())));
                ++f.answers;
            },
            f.answers);
    });
}

BENCHMARK(BM_StepValueChanged)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepPublish)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepLogValue)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LinkHopThroughput)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LinkHopLatency)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logRoot;
    LogPaths::SetRoot(logRoot.path());
    LogManager::Instance();
    FakeProtocol::SetWriteObserver(RecordWrite);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FakeProtocol::SetWriteObserver({});
    LogManager::Instance()->flushAndStop();
    return 0;
}

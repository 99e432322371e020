// Caller-side cost of logging calls, sustained throughput of the log file
// writer, and what a plant's values cost the whole process, in CPU, bytes
// and memory. Run: build/bench/bench_logging
#include "log_files.h"
#include "log_manager.h"
#include "log_paths.h"
#include "log_writer_worker.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

const QString kProtocolType = QStringLiteral("Modbus TCP Client");
// A plant of 5,000 registers whose values all change at every poll; each
// value is a new text, as the drivers hand them in.
constexpr int kPlantTags = 5000;
constexpr int kPlantValues = 50000;

struct Plant {
    Plant()
    {
        for (int i = 0; i < kPlantTags; ++i)
            tags << QStringLiteral("r%1").arg(i, 5, 10, QLatin1Char('0'));
        for (int i = 0; i < kPlantValues; ++i)
            values << QVariant(QString::number(i));
    }
    // The n-th value handed in: tags in turn, each with a new value.
    void Log(LogManager& manager, int n) const
    {
        manager.logTagValueChanged(QStringLiteral("plc"), kProtocolType, tags[n % kPlantTags],
                                   values[n % kPlantValues]);
    }
    QStringList tags;
    QVariantList values;
};

// The bytes of the log files under the log root.
qint64 LogBytes(const QTemporaryDir& root)
{
    return LogFiles::TotalBytes(LogFiles::List(root.filePath(QStringLiteral("daily")),
                                               root.filePath(QStringLiteral("protocols"))));
}

double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1000;
}

// The plant's values at 50,000 a second for five seconds, paced as a poll
// every 100 ms hands them in. Whether the log keeps up: rss_growth_mb is how
// far the peak resident memory grew after the first second, stop_ms how long
// the stop took to write what was still queued; the time is process CPU. It
// runs first, while the process's peak is still its own.
void BM_LogValuesPaced(benchmark::State& state)
{
    constexpr int kPerSecond = 50000;
    constexpr int kSeconds = 5;
    constexpr int kPerPoll = kPerSecond / 10;
    const Plant plant;
    double settledMb = 0;
    double stopMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        LogPaths::SetRoot(dir.path());
        LogManager manager;
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kSeconds * kPerSecond; ++n) {
            if (n % kPerPoll == 0) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000LL / kPerSecond));
                settledMb = n == kPerSecond ? PeakRssMb() : settledMb;
            }
            plant.Log(manager, n);
        }
        const auto stopStart = std::chrono::steady_clock::now();
        manager.flushAndStop();
        stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopStart).count();
    }
    state.SetItemsProcessed(state.iterations() * kSeconds * kPerSecond);
    state.counters["rss_growth_mb"] = PeakRssMb() - settledMb;
    state.counters["stop_ms"] = stopMs;
}
BENCHMARK(BM_LogValuesPaced)->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LogTagValueChanged(benchmark::State& state)
{
    QTemporaryDir dir;
    LogPaths::SetRoot(dir.path());
    LogManager manager;
    int value = 0;
    for (auto _ : state)
        manager.logTagValueChanged(QStringLiteral("Pump 1"), kProtocolType, QStringLiteral("Pressure"), ++value);
    state.SetItemsProcessed(state.iterations());
    manager.flushAndStop();
}
BENCHMARK(BM_LogTagValueChanged);

// Redaction runs on every text; "Plain" texts have nothing to mask (the
// common case), "Secrets" texts trip five of the eight rules.
void LogErrors(benchmark::State& state, const QString& message, const QString& details)
{
    QTemporaryDir dir;
    LogPaths::SetRoot(dir.path());
    LogManager manager;
    for (auto _ : state)
        manager.logError(QStringLiteral("Rest 1"), QStringLiteral("REST API Client"), message, QStringLiteral("401"),
                         details);
    state.SetItemsProcessed(state.iterations());
    manager.flushAndStop();
}

void BM_LogErrorPlain(benchmark::State& state)
{
    LogErrors(state, QStringLiteral("Request to https://api.example.test/v1/values failed with status 401"),
              QStringLiteral("The server answered: {\"error\": \"unknown tag\", \"tag\": \"Pressure\"}"));
}
BENCHMARK(BM_LogErrorPlain);

void BM_LogErrorSecrets(benchmark::State& state)
{
    LogErrors(state, QStringLiteral("Request to https://operator:pw@api.example.test/v1/values failed"),
              QStringLiteral("Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl; "
                             "api_key=abcdef123456"));
}
BENCHMARK(BM_LogErrorSecrets);

// Hands a batch of events across ten protocols to a writer, which formats
// them, and writes them, as the writer thread does every processing period,
// and closes the files.
void BM_WriterLinesPerSecond(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    LogPaths::SetRoot(dir.path());
    LogEvent event;
    event.type = LogEventType::TagValueChanged;
    event.protocolType = kProtocolType;
    event.tag = QStringLiteral("Pressure");
    QStringList protocols;
    QStringList values;
    for (int i = 0; i < lines; ++i) {
        protocols << QStringLiteral("Pump %1").arg(i % 10);
        values << QString::number(i);
    }
    for (auto _ : state) {
        state.PauseTiming();
        LogWriterWorker writer;
        writer.SetRetentionDays(90);
        event.time = QDateTime::currentDateTime();
        state.ResumeTiming();
        for (int i = 0; i < lines; ++i) {
            event.protocol = protocols[i];
            event.value = values[i];
            writer.EnqueueEvent(event);
        }
        writer.Shutdown();
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_WriterLinesPerSecond)->Arg(100000)->Unit(benchmark::kMillisecond);

// The plant's values through a log manager into the files, until the stop
// has written the last. In process CPU time, so that the writer thread
// counts; bytes_per_value is what each value adds to the files (its line in
// the daily and in the hourly file).
void BM_LogValuesToFiles(benchmark::State& state)
{
    const Plant plant;
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        LogPaths::SetRoot(dir.path());
        auto manager = std::make_unique<LogManager>();
        state.ResumeTiming();
        for (int n = 0; n < kPlantValues; ++n)
            plant.Log(*manager, n);
        manager->flushAndStop();
        state.PauseTiming();
        bytes = LogBytes(dir);
        manager.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPlantValues);
    state.counters["bytes_per_value"] = static_cast<double>(bytes) / kPlantValues;
}
BENCHMARK(BM_LogValuesToFiles)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Caller-side cost of logging calls and sustained throughput of the log
// file writer. Run: build/bench/bench_logging
#include "log_manager.h"
#include "log_paths.h"
#include "log_writer_worker.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString kProtocolType = QStringLiteral("Modbus TCP Client");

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

// Writes a batch of queued events across ten protocols, as the writer
// thread does every processing period, and closes the files.
void BM_WriterLinesPerSecond(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    LogPaths::SetRoot(dir.path());
    LogEvent event;
    event.type = LogEventType::TagValueChanged;
    event.protocolType = kProtocolType;
    event.tag = QStringLiteral("Pressure");
    for (auto _ : state) {
        state.PauseTiming();
        LogWriterWorker writer;
        writer.SetRetentionDays(90);
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < lines; ++i) {
            event.time = now;
            event.protocol = QStringLiteral("Pump %1").arg(i % 10);
            event.value = QString::number(i);
            writer.EnqueueEvent(event);
        }
        state.ResumeTiming();
        writer.Shutdown();
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_WriterLinesPerSecond)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

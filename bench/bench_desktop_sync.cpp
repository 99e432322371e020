// The window's list rebuilt from an attached service holding 1,000
// protocols: every protocol read through its proxy, then the rows set.
// Runs the real korvane_service; run inside a network namespace of its own
// (unshare -n), since its servers take 1,000 loopback ports.
#include "bench_attached_service.h"

#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

constexpr int kProtocols = 1000;
constexpr int kFirstPort = 31000;

QJsonObject Stations()
{
    QJsonObject protocols;
    for (int i = 0; i < kProtocols; ++i) {
        const QJsonObject settings{{"Ip", "127.0.0.1"}, {"Port", QString::number(kFirstPort + i)}, {"id", "1"}};
        const QJsonObject tag{{"Name", "level"}, {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", 0}}}};
        protocols.insert(QStringLiteral("Station %1").arg(i, 4, 10, QLatin1Char('0')),
                         QJsonObject{{"Type", "Modbus TCP Server"}, {"CustomData", settings}, {"Tags", QJsonArray{tag}}});
    }
    return protocols;
}

void BM_SyncProtocolModelFromAttachedService(benchmark::State& state)
{
    AttachedService attached;
    if (const QString error = attached.Start(Stations()); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (auto _ : state)
        attached.viewModel->SyncProtocolModelFromRuntime();
    state.counters["rows"] = attached.model.rowCount();
}
BENCHMARK(BM_SyncProtocolModelFromAttachedService)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// The window's list rebuilt from an attached service holding 1,000
// protocols: every protocol read through its proxy, then the rows set.
// Runs the real korvane_service; run inside a network namespace of its own
// (unshare -n), since its servers take 1,000 loopback ports.
#include "korvane_processes.h"
#include "log_manager.h"
#include "log_paths.h"
#include "protocol_model.h"
#include "remote_runtime.h"
#include "view_model.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kProtocols = 1000;
constexpr int kFirstPort = 31000;

bool WriteConfiguration(const QString& root)
{
    QJsonObject protocols;
    for (int i = 0; i < kProtocols; ++i) {
        const QJsonObject settings{{"Ip", "127.0.0.1"}, {"Port", QString::number(kFirstPort + i)}, {"id", "1"}};
        const QJsonObject tag{{"Name", "level"}, {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", 0}}}};
        protocols.insert(QStringLiteral("Station %1").arg(i, 4, 10, QLatin1Char('0')),
                         QJsonObject{{"Type", "Modbus TCP Server"}, {"CustomData", settings}, {"Tags", QJsonArray{tag}}});
    }
    QDir().mkpath(root + "/config");
    QFile file(root + "/config/configuration.json");
    return file.open(QIODevice::WriteOnly) &&
           file.write(QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"revision", 1}, {"protocols", protocols}})
                          .toJson()) > 0;
}

void BM_SyncProtocolModelFromAttachedService(benchmark::State& state)
{
    QTemporaryDir root;
    if (!WriteConfiguration(root.path())) {
        state.SkipWithError("cannot write the configuration");
        return;
    }
    KorvaneProcesses::Service service(root.path());
    if (!service.Start()) {
        state.SkipWithError("the service did not start");
        return;
    }
    auto remote = std::make_unique<ipc::RemoteRuntime>();
    QString error;
    if (!remote->Attach(service.Endpoint(), &error, 60000)) {
        state.SkipWithError(qPrintable("attach failed: " + error));
        return;
    }
    ProtocolModel model;
    ViewModel viewModel(&model, nullptr, std::move(remote));
    for (auto _ : state)
        viewModel.SyncProtocolModelFromRuntime();
    state.counters["rows"] = model.rowCount();
}
BENCHMARK(BM_SyncProtocolModelFromAttachedService)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir logRoot;
    LogPaths::SetRoot(logRoot.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LogManager::Instance()->flushAndStop();
    return 0;
}

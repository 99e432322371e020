// Saving and loading the runtime's configuration: SaveConfiguration of a live
// set of 1, 50 and 200 fake protocols of 100 tags each, half of them with a
// password kept in the machine credential store, after a change and with
// nothing changed; and LoadMachineConfiguration of the saved set.
#include "fake_protocol.h"
#include "log_manager.h"
#include "log_paths.h"
#include "machine_credential_store.h"
#include "protocol_manager.h"
#include "runtime_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kTags = 100;

QJsonObject Entry(int index)
{
    QJsonArray tags;
    for (int t = 0; t < kTags; ++t)
        tags.append(QJsonObject{{"Name", QStringLiteral("tag%1").arg(t)},
                                {"CustomData", QJsonObject{{"Address", t}, {"Writable", true}}}});
    QJsonObject settings{{"Ip", "127.0.0.1"}, {"Port", 1502 + index}, {"Note", "0"}};
    if (index % 2 == 0)
        settings.insert("Pass", QStringLiteral("password-%1").arg(index));
    return {{"Type", FakeProtocol::kTypeName}, {"CustomData", settings}, {"Tags", tags}};
}

// A controller over a state root with both stores, holding protocols saved once.
struct SavedRuntime {
    explicit SavedRuntime(int protocols)
    {
        paths = runtime::ServicePaths::UnderRoot(root.path());
        QString error;
        store = runtime::CreateMachineCredentialStore(paths.stateDirectory, &error);
        controller = Make();
        QJsonObject configuration;
        for (int p = 0; p < protocols; ++p)
            configuration.insert(QStringLiteral("P%1").arg(p), Entry(p));
        controller->ApplyConfiguration(configuration);
    }

    std::unique_ptr<runtime::RuntimeController> Make()
    {
        AuthHandlerOptions options;
        options.settings = std::make_unique<QSettings>(QDir(root.path()).filePath("session.ini"), QSettings::IniFormat);
        options.credentialStore = store;
        auto made = std::make_unique<runtime::RuntimeController>(std::move(options));
        made->AttachConfigurationStore(paths);
        made->AttachCredentialStore(store, runtime::SecretFieldCatalog{{"Pass"}});
        return made;
    }

    QTemporaryDir root;
    runtime::ServicePaths paths;
    std::shared_ptr<CredentialStore> store;
    std::unique_ptr<runtime::RuntimeController> controller;
};

void BM_SaveChanged(benchmark::State& state)
{
    SavedRuntime saved(static_cast<int>(state.range(0)));
    ProtocolManager& manager = *saved.controller->Protocols();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // One setting of one protocol changes; the save reads it back after
        // the change, as both run in order on the protocol's thread.
        const std::shared_ptr<ProtocolIf> first = manager.Instances().first();
        ProtocolData data = first->GetProperties().result();
        data.SetCustomProtocolData("Note", QString::number(++round));
        data.changed = true;
        manager.SetProtocolData(data.name, data, false);
        state.ResumeTiming();
        const auto result = saved.controller->SaveConfiguration(false);
        if (result.outcome != runtime::ConfigurationStore::SaveResult::Outcome::Saved)
            state.SkipWithError("save did not write");
    }
}

void BM_SaveUnchanged(benchmark::State& state)
{
    SavedRuntime saved(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto result = saved.controller->SaveConfiguration(false);
        if (result.outcome != runtime::ConfigurationStore::SaveResult::Outcome::Unchanged)
            state.SkipWithError("save was not unchanged");
    }
}

void BM_LoadMachineConfiguration(benchmark::State& state)
{
    SavedRuntime saved(static_cast<int>(state.range(0)));
    saved.controller.reset();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<runtime::RuntimeController> controller = saved.Make();
        state.ResumeTiming();
        if (!controller->LoadMachineConfiguration().ok)
            state.SkipWithError("load failed");
        state.PauseTiming();
        controller.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SaveChanged)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveUnchanged)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMachineConfiguration)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logs;
    LogPaths::SetRoot(logs.path());
    FakeProtocol::Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LogManager::Instance()->flushAndStop();
    return 0;
}

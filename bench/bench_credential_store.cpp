// Cost of the machine credential store's operations: each one reads and
// decrypts the whole file, and each change rewrites it under a fresh nonce.
#include "machine_credential_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

std::unique_ptr<CredentialStore> StoreWith(const QTemporaryDir& dir, int items)
{
    auto store = runtime::CreateMachineCredentialStore(dir.filePath("state"), nullptr);
    for (int i = 0; i < items; ++i)
        store->Set(QStringLiteral("config/protocol-%1/Pass/x").arg(i), QStringLiteral("secret-%1").arg(i));
    return store;
}

void BM_Get(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = StoreWith(dir, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(store->Get(QStringLiteral("config/protocol-0/Pass/x")));
}
BENCHMARK(BM_Get)->Arg(10)->Arg(100)->Arg(1000);

void BM_Set(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = StoreWith(dir, static_cast<int>(state.range(0)));
    int round = 0;
    for (auto _ : state)
        store->Set(QStringLiteral("config/protocol-0/Pass/x"), QString::number(++round));
}
BENCHMARK(BM_Set)->Arg(10)->Arg(100)->Arg(1000);

void BM_Open(benchmark::State& state)
{
    QTemporaryDir dir;
    StoreWith(dir, 100);
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime::CreateMachineCredentialStore(dir.filePath("state"), nullptr));
}
BENCHMARK(BM_Open);

}  // namespace

BENCHMARK_MAIN();

// The entry of the benchmarks that drive Qt objects: an application for their
// event loops, and the event log written into a folder that goes with the run.
#include "log_manager.h"
#include "log_paths.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logRoot;
    LogPaths::SetRoot(logRoot.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LogManager::Instance()->flushAndStop();
    return 0;
}

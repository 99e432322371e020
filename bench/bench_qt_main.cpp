// The entry of the benchmarks that drive Qt objects: an application for their
// event loops, and the event log written into a folder that goes with the run.
// Benches built with BENCH_QT_WIDGETS drive the window's view model, which
// wants a widgets application; they run it offscreen, with Qt Quick drawn in
// software, so they need no display and no GPU.
#include "log_manager.h"
#include "log_paths.h"

#ifdef BENCH_QT_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
#ifdef BENCH_QT_WIDGETS
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QTemporaryDir logRoot;
    LogPaths::SetRoot(logRoot.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LogManager::Instance()->flushAndStop();
    return 0;
}

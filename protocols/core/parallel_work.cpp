#include "parallel_work.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// A bound on the helper threads of all callers together: the machine's other
// work (drivers, answers to other callers) keeps its share.
constexpr int kMostHelpers = 3;

int HelperBound()
{
    static const int bound = std::clamp(QThread::idealThreadCount() / 2, 1, kMostHelpers);
    return bound;
}

std::atomic_int helpersRunning{0};

// Takes up to wanted helpers from what the bound leaves; returns how many.
int TakeHelpers(int wanted)
{
    int running = helpersRunning.load();
    while (true) {
        const int taken = std::min(wanted, HelperBound() - running);
        if (taken <= 0)
            return 0;
        if (helpersRunning.compare_exchange_weak(running, running + taken))
            return taken;
    }
}

}  // namespace

void ForEachInParallel(qsizetype count, const std::function<void(qsizetype)>& work)
{
    if (count <= 0)
        return;
    std::atomic<qsizetype> next{0};
    const auto takeTurns = [&] {
        for (qsizetype index = next++; index < count; index = next++)
            work(index);
    };
    // Threads of their own, started for the call and joined before it
    // returns: a few dozen microseconds each beside work of milliseconds.
    // When other callers hold every helper, the caller does it all.
    const int helpers = TakeHelpers(static_cast<int>(std::min<qsizetype>(HelperBound(), count - 1)));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(helpers));
    for (int n = 0; n < helpers; ++n)
        threads.emplace_back(takeTurns);
    takeTurns();
    for (std::thread& thread : threads)
        thread.join();
    helpersRunning -= helpers;
}

std::optional<QString> FirstFaultInParallel(qsizetype count,
                                            const std::function<std::optional<QString>(qsizetype)>& fault)
{
    std::vector<std::optional<QString>> faults(static_cast<size_t>(count));
    ForEachInParallel(count, [&](qsizetype index) { faults[static_cast<size_t>(index)] = fault(index); });
    for (std::optional<QString>& found : faults) {
        if (found)
            return std::move(found);
    }
    return std::nullopt;
}

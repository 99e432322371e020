// Work spread over the caller's thread and a few helpers: every index once,
// all of it done by the time the call returns, however many callers share
// the helpers and whether or not a call is made from inside another.
#include "parallel_work.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Runs count indexes, each taking a little while so that helpers join in,
// and checks on return that each ran exactly once.
void RunAndCheck(qsizetype count, const std::function<void()>& alongside = {})
{
    std::vector<std::atomic_int> runs(static_cast<size_t>(count));
    ForEachInParallel(count, [&](qsizetype index) {
        if (alongside)
            alongside();
        QThread::usleep(50);
        runs[static_cast<size_t>(index)]++;
    });
    for (qsizetype index = 0; index < count; ++index)
        ASSERT_EQ(runs[static_cast<size_t>(index)].load(), 1) << "index " << index << " of " << count;
}

TEST(ParallelWork, EveryIndexRunsOnceBeforeTheCallReturns)
{
    for (const qsizetype count : {0, 1, 2, 7, 1000})
        RunAndCheck(count);
    // Called from inside another call: the helpers the outer call holds are
    // not waited for, the inner caller does what no helper takes.
    RunAndCheck(20, [] { RunAndCheck(15); });
}

TEST(ParallelWork, CallersSharingTheHelpersEachGetAllTheirWorkDone)
{
    std::vector<std::unique_ptr<QThread>> callers;
    for (int n = 0; n < 6; ++n) {
        callers.emplace_back(QThread::create([] { RunAndCheck(300); }));
        callers.back()->start();
    }
    for (const auto& caller : callers)
        ASSERT_TRUE(caller->wait(120000));
}

}  // namespace

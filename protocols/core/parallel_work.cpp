#include "parallel_work.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A bound on the threads that read one configuration at a time: the
// machine's other work (drivers, answers to other callers) keeps its share.
constexpr int kMaxHelpers = 3;

QThreadPool& Helpers()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, kMaxHelpers));
        pool.setObjectName(QStringLiteral("ParallelWork"));
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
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
    QThreadPool& pool = Helpers();
    const int helpers = static_cast<int>(std::min<qsizetype>(pool.maxThreadCount(), count - 1));
    std::mutex mutex;
    std::condition_variable allDone;
    int running = 0;
    for (int n = 0; n < helpers; ++n) {
        {
            const std::lock_guard lock(mutex);
            ++running;
        }
        // A helper that cannot start now is not waited for: the caller and
        // the helpers that did start take its indexes.
        const bool started = pool.tryStart([&] {
            takeTurns();
            const std::lock_guard lock(mutex);
            if (--running == 0)
                allDone.notify_all();
        });
        if (!started) {
            const std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    takeTurns();
    std::unique_lock lock(mutex);
    allDone.wait(lock, [&] { return running == 0; });
}

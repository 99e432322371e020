#pragma once

#include <QMetaObject>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Blocking device-library calls run on a thread pool of their own instead of
// a protocol worker thread, which serves many protocols. A driver holds one
// BlockingSession per library handle: its jobs run one at a time in
// submission order, and their completions run back on the driver's thread.
namespace Protocols {

// Appends a job to the process-wide FIFO and schedules one run of the runner
// on the blocking calls' own pool. Jobs of the FIFO may overlap.
void EnqueueBlockingJob(std::function<void()> job);

template <typename T>
struct BlockingSession {
    std::mutex callMutex;  // held for the whole of one job
    T handle{};
    std::mutex ownerMutex;
    QObject* owner = nullptr;  // receives "ProcessCompletions"; cleared when the driver lets go
    std::mutex completionMutex;
    std::deque<std::function<void()>> completions;
    std::mutex orderMutex;
    std::deque<std::function<void()>> pendingJobs;
    bool draining = false;

    void SetOwner(QObject* newOwner)
    {
        std::lock_guard lock(ownerMutex);
        owner = newOwner;
    }
};

// Queues job(handle) on the session; the session's jobs never overlap and run
// in submission order, on at most one pool thread at a time.
template <typename T, typename F>
void RunInOrder(const std::shared_ptr<BlockingSession<T>>& session, F job)
{
    std::unique_lock lock(session->orderMutex);
    // The drain job holds the session while it runs this wrapper.
    session->pendingJobs.push_back([raw = session.get(), job = std::move(job)]() mutable {
        std::lock_guard call(raw->callMutex);
        job(raw->handle);
    });
    if (session->draining)
        return;
    session->draining = true;
    lock.unlock();
    EnqueueBlockingJob([session] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard order(session->orderMutex);
                if (session->pendingJobs.empty()) {
                    session->draining = false;
                    return;
                }
                next = std::move(session->pendingJobs.front());
                session->pendingJobs.pop_front();
            }
            next();
        }
    });
}

// Runs work(handle) in order on the session and posts done(result) to the
// owner's thread. Once the owner is cleared, results are dropped.
template <typename T, typename Work, typename Done>
void RunBlocking(const std::shared_ptr<BlockingSession<T>>& session, Work work, Done done)
{
    RunInOrder(session, [raw = session.get(), work = std::move(work), done = std::move(done)](T& handle) mutable {
        auto result = work(handle);
        std::lock_guard ownerLock(raw->ownerMutex);
        if (!raw->owner)
            return;
        {
            std::lock_guard completionLock(raw->completionMutex);
            raw->completions.push_back([done, result = std::move(result)]() mutable { done(result); });
        }
        QMetaObject::invokeMethod(raw->owner, "ProcessCompletions", Qt::QueuedConnection);
    });
}

// Runs the waiting completions on the owner's thread. `session` is the
// driver's own member: once a completion releases or replaces it, the
// remaining completions belong to a session the driver gave up and are dropped.
template <typename T>
void ProcessCompletions(const std::shared_ptr<BlockingSession<T>>& session)
{
    if (!session)
        return;
    const BlockingSession<T>* self = session.get();
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(session->completionMutex);
        ready.swap(session->completions);
    }
    for (auto& completion : ready) {
        if (session.get() != self)
            return;
        completion();
    }
}

} // namespace Protocols

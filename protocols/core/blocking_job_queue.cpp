#include "blocking_job_queue.h"

#include <QRunnable>
#include <QThreadPool>

namespace Protocols {
namespace {

struct JobQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
};

// Never destroyed: pool threads may still reach it while the process exits.
JobQueue& Queue()
{
    static JobQueue* queue = new JobQueue;
    return *queue;
}

// One static runner queued once per job; each run takes the oldest job.
class JobRunner : public QRunnable {
public:
    JobRunner() { setAutoDelete(false); }

    void run() override
    {
        std::function<void()> job;
        {
            std::lock_guard lock(Queue().mutex);
            if (Queue().jobs.empty())
                return;
            job = std::move(Queue().jobs.front());
            Queue().jobs.pop_front();
        }
        job();
    }
};

JobRunner& Runner()
{
    static JobRunner* runner = new JobRunner;
    return *runner;
}

// Threads for the calls at most: far more than the sessions of one
// process, each of which runs on one thread at a time; past it calls wait
// for a free thread.
constexpr int kMaxCallThreads = 512;

// The calls wait on peers, so they get a pool of their own: on the
// process's shared pool a few silent peers would take every thread from
// whoever else needs one, and the process waits for that pool's threads
// when it exits. Never destroyed, so a call still waiting on a peer does
// not hold up the exit.
QThreadPool& CallPool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("BlockingJobPool"));
        made->setMaxThreadCount(kMaxCallThreads);
        return made;
    }();
    return *pool;
}

} // namespace

void EnqueueBlockingJob(std::function<void()> job)
{
    {
        std::lock_guard lock(Queue().mutex);
        Queue().jobs.push_back(std::move(job));
    }
    CallPool().start(&Runner(), 0);
}

} // namespace Protocols

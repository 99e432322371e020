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

} // namespace

void EnqueueBlockingJob(std::function<void()> job)
{
    {
        std::lock_guard lock(Queue().mutex);
        Queue().jobs.push_back(std::move(job));
    }
    QThreadPool::globalInstance()->start(&Runner(), 0);
}

} // namespace Protocols

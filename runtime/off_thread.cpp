#include "off_thread.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThreadPool>

#include <future>

namespace runtime {

namespace {

// Two threads: a configuration being applied and a large request being read
// at the same time.
QThreadPool& Pool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(2);
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

}  // namespace

void WaitOffThread(const std::function<void()>& work)
{
    QEventLoop loop;
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    Pool().start([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        finished.set_value();
    });
    loop.exec();
    // An application quitting ends every event loop at once, this one too.
    done.wait();
}

void StartOffThread(std::function<void()> work)
{
    Pool().start(std::move(work));
}

}  // namespace runtime

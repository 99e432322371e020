#include "sql_ai_report_cycles.h"

#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace SqlAiReportCycles {

namespace {

// The protocols whose cycle runs, and the threads that run them. Never
// destroyed: a cycle left waiting on its server may end while the process's
// statics go.
struct Running {
    std::mutex lock;
    std::condition_variable left;
    QSet<QString> protocols;
    QSet<QString> connections;
    QThreadPool threads;
};

Running& Cycles()
{
    static auto* running = [] {
        auto* made = new Running;
        made->threads.setMaxThreadCount(kMostRunning);
        made->threads.setThreadPriority(QThread::LowPriority);
        return made;
    }();
    return *running;
}

// Waits a moment for the cycles still running when the process's statics
// go: a cycle told to stop ends its script or its request within that time
// and logs its last line. Made at the first cycle, after the log and Qt's
// SQL globals, so it goes before them.
struct EndOfProcessWait {
    ~EndOfProcessWait()
    {
        std::unique_lock guard(Cycles().lock);
        Cycles().left.wait_for(guard, kEndWait, [] { return Cycles().protocols.isEmpty(); });
    }
};

}  // namespace

bool Start(const QString& protocol, const QString& connection, std::function<void()> cycle, QString& refusal)
{
    static EndOfProcessWait marker;
    Running& cycles = Cycles();
    {
        std::lock_guard guard(cycles.lock);
        if (cycles.protocols.contains(protocol) || cycles.connections.contains(connection)) {
            refusal = QStringLiteral("A report cycle of protocol '%1' from before its last stop is still running; "
                                     "this cycle is skipped.")
                          .arg(protocol);
            return false;
        }
        if (cycles.protocols.size() >= kMostRunning) {
            refusal = QStringLiteral("%1 report cycles are still running in this process; this cycle is skipped.")
                          .arg(kMostRunning);
            return false;
        }
        cycles.protocols.insert(protocol);
        cycles.connections.insert(connection);
    }
    cycles.threads.start([protocol, connection, cycle = std::move(cycle)] {
        cycle();
        Running& ended = Cycles();
        std::lock_guard guard(ended.lock);
        ended.protocols.remove(protocol);
        ended.connections.remove(connection);
        ended.left.notify_all();
    });
    return true;
}

}  // namespace SqlAiReportCycles

#include "sql_connect_attempt.h"

#include <QSqlDatabase>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// A connection outside Qt's list of connections: the list's end with the
// process would take its driver from under an attempt still waiting.
class UnlistedDatabase : public QSqlDatabase {
public:
    explicit UnlistedDatabase(const QString& driver)
        : QSqlDatabase(driver)
    {
    }
};

// Whether the process has begun to end, and the attempts in their open,
// under the lock that an attempt holds while it makes or drops its
// connection: Qt's SQL globals, which both use, and the client libraries
// under the drivers go at the end. Never destroyed, so that an attempt
// still waiting may look at it to the last.
struct ProcessEnd {
    std::mutex lock;
    std::condition_variable left;
    bool reached = false;
    int opening = 0;
};

ProcessEnd& End()
{
    static ProcessEnd* end = new ProcessEnd;
    return *end;
}

// How long the end waits for the attempts in their open: one whose server
// answers is out in milliseconds; one whose server is silent is left in its
// wait, which outlasts the process.
constexpr std::chrono::seconds kEndWait{2};

// Marks the end when the process's statics go, and waits for the attempts
// in their open, so that none comes out of it while the libraries it uses
// are taken down. Made at the first attempt, after Qt's SQL globals (the
// protocol has registered its connection by then), so it goes before them
// and before the libraries.
struct ProcessEndMarker {
    ~ProcessEndMarker()
    {
        std::unique_lock guard(End().lock);
        End().reached = true;
        End().left.wait_for(guard, kEndWait, [] { return End().opening == 0; });
    }
};

}  // namespace

std::shared_ptr<SqlConnectAttempt> SqlConnectAttempt::Start(const SqlConnectionSettings::Connection& target, Done done)
{
    static ProcessEndMarker marker;
    std::shared_ptr<SqlConnectAttempt> attempt(new SqlConnectAttempt);
    const auto open = [target]() -> std::optional<Opened> {
        std::unique_lock guard(End().lock);
        if (End().reached)
            return std::nullopt;
        // Made here: a connection belongs to the thread that made it.
        auto* database = new UnlistedDatabase(target.driver);
        target.ApplyTo(*database);
        ++End().opening;
        guard.unlock();
        const bool opened = database->open();
        const QSqlError error = opened ? QSqlError() : database->lastError();
        guard.lock();
        --End().opening;
        End().left.notify_all();
        // Once the process ends the connection goes with it.
        if (End().reached)
            return std::nullopt;
        delete database;
        return Opened{opened, error};
    };
    attempt->call = Protocols::PeerCall<Opened>::Start(
        open, [done = std::move(done)](const Opened& result) { done(result.opened, result.error); },
        Opened{false, QSqlError(QStringLiteral("too many connects are still waiting on their servers"), QString(),
                                QSqlError::ConnectionError)});
    return attempt;
}

void SqlConnectAttempt::Abandon()
{
    call->Abandon();
}

#include "sql_connect_attempt.h"

#include <QSqlDatabase>

#include <thread>
#include <utility>

SqlConnectAttempt::SqlConnectAttempt(Done done)
    : done(std::move(done))
{
}

std::shared_ptr<SqlConnectAttempt> SqlConnectAttempt::Start(const QString& source, const QString& name, Done done)
{
    std::shared_ptr<SqlConnectAttempt> attempt(new SqlConnectAttempt(std::move(done)));
    // Detached: nothing may wait for a server that does not answer. The
    // thread holds the attempt, never its owner.
    std::thread([attempt, source, name] {
        bool opened = false;
        QSqlError error;
        {
            // Made here: a connection belongs to the thread that made it.
            QSqlDatabase database = QSqlDatabase::cloneDatabase(source, name);
            opened = database.open();
            error = opened ? QSqlError() : database.lastError();
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
        std::lock_guard guard(attempt->lock);
        if (attempt->done)
            attempt->done(opened, error);
    }).detach();
    return attempt;
}

void SqlConnectAttempt::Abandon()
{
    std::lock_guard guard(lock);
    done = nullptr;
}

#include "sql_history_reader.h"

#include "lingering_work.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <utility>

std::shared_ptr<SqlHistoryReader> SqlHistoryReader::Start(const QString& source, const QString& name)
{
    std::shared_ptr<SqlHistoryReader> reader(new SqlHistoryReader(name));
    // The thread keeps the reader alive: one left behind by Stop ends on its
    // own once the server answers.
    reader->thread = std::thread([reader, source] { reader->Run(source); });
    return reader;
}

SqlHistoryReader::SqlHistoryReader(const QString& name) : connectionName(name) {}

SqlHistoryReader::~SqlHistoryReader()
{
    if (thread.joinable())
        thread.detach();
}

void SqlHistoryReader::Submit(Job job)
{
    std::lock_guard guard(lock);
    jobs.append(std::move(job));
    wake.notify_one();
}

void SqlHistoryReader::Stop(std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard guard(lock);
    if (stopping)
        return;
    stopping = true;
    lingering = Protocols::LingeringWork::Begin(deadline);
    wake.notify_one();
}

void SqlHistoryReader::Run(const QString& source)
{
    // Opened here: a connection belongs to the thread that made it.
    QSqlDatabase::cloneDatabase(source, connectionName);
    SqlTimestampIndexes indexes;
    std::unique_lock guard(lock);
    while (true) {
        wake.wait(guard, [this] { return stopping || !jobs.isEmpty(); });
        if (stopping)
            break;
        const Job job = jobs.takeFirst();
        guard.unlock();
        {
            QSqlDatabase database = QSqlDatabase::database(connectionName, false);
            // A connection lost since the last query is opened again.
            if (database.isOpen() && !QSqlQuery(database).exec(QStringLiteral("SELECT 1"))) {
                database.close();
                indexes.Reconnected();
            }
            if (!database.isOpen())
                database.open();
        }
        job(connectionName, indexes);
        guard.lock();
    }
    const QList<Job> unanswered = std::exchange(jobs, {});
    guard.unlock();
    for (const Job& job : unanswered)
        job(QString(), indexes);
    {
        QSqlDatabase database = QSqlDatabase::database(connectionName, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    guard.lock();
    lingering.reset();
}

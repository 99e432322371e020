// The history writer's thread: its connection, its queue, and the order in
// which it stores values and refreshes statistics.
#include "sql_history_writer.h"

#include "sql_schema_utils.h"
#include "sql_silent_server.h"

#include <QSqlQuery>

#include <algorithm>
#include <utility>

namespace {

// Values stored in one batch at most: a batch is decoded from its packed
// form into objects, so a backlog of millions is not unpacked at once.
constexpr qsizetype kBatchValues = 100000;

}  // namespace

std::shared_ptr<SqlHistoryWriter> SqlHistoryWriter::Start(const Source& source, const QString& name,
                                                          QStringList tables, qsizetype writers,
                                                          std::shared_ptr<SqlErrorLog> log,
                                                          std::function<void()> outcome_ready,
                                                          std::function<void()> predecessors)
{
    std::shared_ptr<SqlHistoryWriter> writer(new SqlHistoryWriter(name, std::move(log), std::move(outcome_ready)));
    // The thread keeps the writer alive: a writer left behind by Stop ends
    // on its own once the server answers.
    writer->thread = std::thread(
        [writer, source, writers, tables = std::move(tables), predecessors = std::move(predecessors)] {
            writer->Run(source, tables, writers, predecessors);
        });
    return writer;
}

SqlHistoryWriter::SqlHistoryWriter(const QString& name, std::shared_ptr<SqlErrorLog> log,
                                   std::function<void()> outcome_ready)
    : connectionName(name), log(std::move(log)), report(SqlErrorLog::Reporter(this->log)),
      outcomeReady(std::move(outcome_ready))
{
}

SqlHistoryWriter::~SqlHistoryWriter()
{
    if (thread.joinable())
        thread.detach();
}

void SqlHistoryWriter::Enqueue(QList<Value> values)
{
    // Packed before the lock, which the writer's thread holds only to
    // take what is ready.
    SqlPendingValues packed;
    for (const Value& value : values)
        packed.Add(value);
    backlog += values.size();
    std::lock_guard guard(lock);
    queue.Merge(std::move(packed));
    backlogBytes = queue.Bytes() + batchBytes;
    wake.notify_one();
}

QList<SqlHistoryWriter::Outcome> SqlHistoryWriter::TakeOutcomes()
{
    std::lock_guard guard(lock);
    return std::exchange(outcomes, {});
}

void SqlHistoryWriter::RequestStop(std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard guard(lock);
    if (stopping)
        return;
    stopping = true;
    stopAskedAt = Clock::now();
    stopTime = std::max(deadline, stopAskedAt) - stopAskedAt;
    stopAsked = true;
    wake.notify_one();
}

SqlHistoryWriter::Unanswered SqlHistoryWriter::Stop(std::chrono::steady_clock::time_point deadline)
{
    RequestStop(deadline);
    std::unique_lock guard(lock);
    if (ended.wait_until(guard, deadline, [this] { return finished; })) {
        guard.unlock();
        thread.join();
        return {};
    }
    abandoned = true;
    queue.Clear();
    // The group being committed stays as it is while the lock is held: the
    // writer takes it to learn how the commit ended.
    Unanswered unanswered;
    if (committingGroup) {
        for (const TableValues& values : *committingGroup) {
            for (const qsizetype row : values.rows)
                unanswered.unknown.append((*committingBatch)[row]);
        }
    }
    // The values of the batch committed before are stored.
    unanswered.notStored = backlog.load() - batchCommitted - batchLogged - unanswered.unknown.size();
    return unanswered;
}

SqlHistoryWriter::Unanswered& SqlHistoryWriter::Unanswered::operator+=(const Unanswered& other)
{
    notStored += other.notStored;
    unknown += other.unknown;
    return *this;
}

void SqlHistoryWriter::Run(const Source& source, const QStringList& tables, qsizetype writers,
                           const std::function<void()>& predecessors)
{
    // Values queued meanwhile wait, as they do for a slow server.
    if (predecessors)
        predecessors();
    // Made here: a connection belongs to the thread that made it.
    QSqlDatabase::cloneDatabase(source.connection, connectionName);
    silentServerMs = source.silentServerMs;
    // A connection that does not open is tried again before each batch.
    connectionInDoubt = !OpenConnection();
    if (!connectionInDoubt)
        StartTableMakers(tables, writers);
    std::unique_lock guard(lock);
    while (!abandoned) {
        TakeMadeTables();
        const SqlPendingValues taken =
            queue.Take([this](const QString& table) { return !awaitedTables.contains(table); }, kBatchValues);
        if (!taken.IsEmpty()) {
            batchBytes = taken.Bytes();
            batchCommitted = 0;
            batchLogged = 0;
            guard.unlock();
            const QList<Value> batch = taken.Unpack();
            Outcome outcome = StoreValues(batch);
            guard.lock();
            backlog -= batch.size();
            batchBytes = 0;
            batchCommitted = 0;
            batchLogged = 0;
            backlogBytes = queue.Bytes();
            if (abandoned)
                break;
            outcome.values = batch;
            outcomes.append(std::move(outcome));
            // Told under the lock that RequestStop takes: the protocol that
            // listens may be gone once it has handed the writer on.
            if (!stopping)
                outcomeReady();
            continue;
        }
        // Refreshes pending when the writer stops are dropped, as after a
        // disconnect. Values waiting for their tables wait for the makers,
        // which end within the stop's time.
        if (stopping && !makersRunning)
            break;
        const Clock::time_point now = Clock::now();
        const bool due = !dueHeavyTables.isEmpty() || (!pendingHeavyTables.isEmpty() && now >= heavyDue);
        // Figures in doubt of tables that get no more values are recounted
        // all the same, once the server can be reached.
        const bool repair = !statisticsInDoubt.isEmpty() && now >= repairDue;
        if (due || repair || indexes.HasDue()) {
            guard.unlock();
            if (repair)
                RepairStatisticsWhenIdle();
            else if (due)
                RefreshDueHeavyTagStatistics();
            else
                AttemptDueIndexes();
            guard.lock();
            continue;
        }
        std::optional<Clock::time_point> wakeAt;
        if (!pendingHeavyTables.isEmpty())
            wakeAt = heavyDue;
        if (!statisticsInDoubt.isEmpty())
            wakeAt = wakeAt ? std::min(*wakeAt, repairDue) : repairDue;
        if (wakeAt)
            wake.wait_until(guard, *wakeAt);
        else
            wake.wait(guard);
    }
    guard.unlock();
    if (makers.joinable())
        makers.join();
    {
        QSqlDatabase database = Database();
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    guard.lock();
    finished = true;
    ended.notify_all();
}

void SqlHistoryWriter::RepairStatisticsWhenIdle()
{
    repairDue = Clock::now() + kRepairRetry;
    QSqlError unreachable;
    // A connection in doubt is checked first, which recounts the figures.
    if (connectionInDoubt)
        ReopenLostConnection(unreachable);
    else
        RepairStatistics();
}

void SqlHistoryWriter::AttemptDueIndexes()
{
    QSqlError unreachable;
    if (!HasConnection() || !ReopenLostConnection(unreachable)) {
        indexes.Postpone();
        return;
    }
    // Values that arrive end the attempts after the one at hand.
    for (bool first = true; indexes.HasDue() && (first || backlog == 0); first = false) {
        const QString table = indexes.TakeDue();
        if (!indexes.Ensure(connectionName, table, report) && indexes.Failed(table)) {
            // Like any statement that failed, it may have lost the
            // connection: the rest wait until it has been checked.
            connectionInDoubt = true;
            return;
        }
    }
}

void SqlHistoryWriter::ReportError(const QString& message, const QString& details, const QString& code,
                                   const QStringList& concerned) const
{
    log->Report(message, details, code, concerned);
}

void SqlHistoryWriter::ReportUnstored(const QString& message, const QString& details, const QString& code,
                                      qsizetype values, const QStringList& concerned)
{
    if (SqlDatabaseSchemaUtils::IsRightRefused(code))
        rightRefused = true;
    std::lock_guard guard(lock);
    if (abandoned)
        return;
    batchLogged += values;
    ReportError(message, details, code, concerned);
}

bool SqlHistoryWriter::OpenConnection()
{
    QSqlDatabase database = Database();
    // The client library of MySQL and MariaDB would reconnect on its own
    // after a lost answer, so that the next statement seems to find the
    // connection alive: the writer reopens it itself, and knows a commit
    // whose answer was lost from one the server refused.
    QStringList options = database.connectOptions().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    options.removeIf([](const QString& option) { return option.trimmed().startsWith(QLatin1String("MYSQL_OPT_RECONNECT")); });
    // A server that stops answering is given up within the Timeout, and the
    // connection made anew, rather than waited for as long as the kernel
    // goes on sending.
    const QString bounds = SqlSilentServer::ConnectOptions(database.driverName(), silentServerMs);
    for (const QString& option : bounds.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!options.contains(option))
            options << option;
    }
    database.setConnectOptions(options.join(QLatin1Char(';')));
    if (!database.open())
        return false;
    SqlSilentServer::BoundOpenConnection(database, silentServerMs);
    // Writers of one database store disjoint tables and "tag_metadata"
    // rows; without the range locks of repeatable reads, MariaDB's checks
    // for a new row's key do not make them wait for one another.
    if (SqlDatabaseSchemaUtils::IsMySqlFamily(database))
        QSqlQuery(database).exec(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"));
    return true;
}

QSqlDatabase SqlHistoryWriter::Database() const
{
    return QSqlDatabase::database(connectionName, false);
}

bool SqlHistoryWriter::StopTimeUsed(int percent) const
{
    return stopAsked && Clock::now() >= stopAskedAt + stopTime * percent / 100;
}

bool SqlHistoryWriter::GivingUp() const
{
    // The rest of the time is the last statement's in flight: a statement
    // of many rows, or a round trip to a server busy with other work, takes
    // a good part of a second.
    return StopTimeUsed(60);
}

QString SqlHistoryWriter::DatabaseDetail() const
{
    return QStringLiteral("database=%1").arg(Database().databaseName());
}

bool SqlHistoryWriter::HasConnection() const
{
    return QSqlDatabase::contains(connectionName);
}

QString SqlHistoryWriter::Escape(const QString& identifier) const
{
    return SqlDatabaseSchemaUtils::EscapeIdentifier(connectionName, identifier, QSqlDriver::TableName);
}

void SqlHistoryWriter::ForgetConnectionState()
{
    indexes.Reconnected();
    knownTables.clear();
    emptyTables.clear();
    metadataSchemaReady = false;
    connectionInDoubt = false;
}

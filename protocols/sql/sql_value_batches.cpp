// Storing a batch of values on the writer's thread: a transaction for each group
// of tables, one multi-row INSERT per table, and each table's running
// statistics merged and written once. A table whose statement fails is left out and
// logged; the others are stored without it.
#include "sql_history_writer.h"

#include "sql_schema_utils.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const QString kInsertRows =
    QStringLiteral("INSERT INTO %1 (sender_protocol, sender_tag, timestamp_utc, value, value_type) VALUES %2");
constexpr qsizetype kRowsPerInsert = 1000;
// Characters of statements sent in one round trip: well below the
// packet size MySQL and MariaDB accept by default (16 MB).
constexpr qsizetype kStatementTextChars = 1 << 20;

const QString kSenderSeparator = QStringLiteral("::");
// Times a transaction that lost a deadlock is run again before its tables
// count as failed.
constexpr int kDeadlockRetries = 3;
// Tables named in a line of the log at most; the rest are counted.
constexpr qsizetype kTablesNamed = 10;

}  // namespace

SqlHistoryWriter::Outcome SqlHistoryWriter::StoreValues(const QList<Value>& batch)
{
    QList<TableValues> tables;
    QHash<QString, qsizetype> tableIndex;
    for (qsizetype row = 0; row < batch.size(); ++row) {
        auto it = tableIndex.constFind(batch[row].table);
        if (it == tableIndex.constEnd()) {
            it = tableIndex.insert(batch[row].table, tables.size());
            tables.append({batch[row].table, {}});
        }
        tables[*it].rows.append(row);
    }
    QSqlError error;
    Outcome outcome;
    if (!HasConnection() || !ReopenLostConnection(error)) {
        ReportBatchFailure(tables, error);
        return outcome;
    }
    QList<TableValues> givenUp;
    EnsureBatchTables(tables, givenUp);
    if (GivingUp())
        givenUp += std::exchange(tables, {});

    QSet<QString> statisticsFailed;
    QList<TableValues> stored;
    // The groups after one whose connection could not be made again: the
    // server is tried once a batch, so that one that does not answer holds
    // the batch for a connect's time, not for one a group.
    QList<TableValues> unreached;
    for (qsizetype first = 0; first < tables.size(); first += kTablesPerTransaction) {
        QList<TableValues> group = tables.mid(first, kTablesPerTransaction);
        if (GivingUp()) {
            givenUp += group;
            continue;
        }
        if (!unreached.isEmpty()) {
            unreached += group;
            continue;
        }
        if (!ReopenLostConnection(error)) {
            unreached = group;
            continue;
        }
        // The group's figures are read on the connection that stores it,
        // after any reconnect: figures read before a connection was lost
        // would leave the rows stored after it uncounted.
        QHash<QString, SqlRunningStatistics> statistics;
        const Commit commit = LoadGroupStatistics(batch, group, statistics, error)
                                  ? StoreBatch(batch, group, statistics, statisticsFailed, error)
                                  : Commit::NotStored;
        if (commit == Commit::Stored) {
            // Figures written with the rows match them; rows stored without
            // their figures leave them in doubt.
            for (const TableValues& values : group) {
                if (!HasNumber(batch, values))
                    continue;
                if (statistics.contains(values.table) && !statisticsFailed.contains(values.table))
                    statisticsInDoubt.remove(values.table);
                else
                    statisticsInDoubt.insert(values.table);
            }
            stored += group;
            continue;
        }
        connectionInDoubt = true;
        if (commit == Commit::Unknown) {
            for (const TableValues& values : std::as_const(group))
                outcome.unknownTables.insert(values.table);
            ReportUnknownOutcome(group, error);
        } else {
            ReportBatchFailure(group, error);
        }
    }
    if (!unreached.isEmpty())
        ReportBatchFailure(unreached, error);
    ReportGivenUp(givenUp);

    for (const TableValues& values : stored) {
        outcome.storedTables.insert(values.table);
        if (statisticsFailed.contains(values.table)) {
            // Its write told why it failed. Like any statement that failed;
            // its figures are recounted from the rows once the connection
            // is known to work.
            connectionInDoubt = true;
        } else if (HasNumber(batch, values) && !statisticsInDoubt.contains(values.table)) {
            ScheduleHeavyTagStatisticsRefresh(values.table);
        }
    }
    return outcome;
}

bool SqlHistoryWriter::HasNumber(const QList<Value>& batch, const TableValues& values)
{
    return std::any_of(values.rows.cbegin(), values.rows.cend(), [&](qsizetype row) { return batch[row].number.has_value(); });
}

bool SqlHistoryWriter::LoadGroupStatistics(const QList<Value>& batch, const QList<TableValues>& group,
                                           QHash<QString, SqlRunningStatistics>& statistics, QSqlError& error)
{
    QStringList numeric;
    for (const TableValues& values : group) {
        if (HasNumber(batch, values))
            numeric << values.table;
    }
    statistics = LoadRunningStatistics(numeric);
    if (!connectionInDoubt)
        return true;
    // A statement of the figures failed: once more on a connection known
    // to work. A group whose connection cannot be had again is not stored.
    if (!ReopenLostConnection(error))
        return false;
    QStringList missing;
    for (const QString& table : std::as_const(numeric)) {
        if (!statistics.contains(table))
            missing << table;
    }
    // The rows of the tables still without figures are stored all the
    // same, their figures recounted later; the read that failed told why.
    statistics.insert(LoadRunningStatistics(missing));
    return true;
}

SqlHistoryWriter::Commit SqlHistoryWriter::StoreBatch(const QList<Value>& batch, QList<TableValues>& tables,
                                                       const QHash<QString, SqlRunningStatistics>& statistics,
                                                       QSet<QString>& statistics_failed, QSqlError& error)
{
    QSqlDatabase database = Database();
    // Every table's INSERTs go in a few round trips; when that fails the
    // tables go one by one, to find the one at fault.
    bool together = tables.size() > 1;
    int retries = 0;
    const auto retry = [&](const QSqlError& failure) {
        return SqlDatabaseSchemaUtils::IsDeadlock(failure) && retries++ < kDeadlockRetries;
    };
    while (!tables.isEmpty()) {
        if (!database.transaction()) {
            error = database.lastError();
            return Commit::NotStored;
        }
        qsizetype failed = -1;
        QSqlError tableError;
        if (together) {
            QStringList statements;
            for (const TableValues& values : tables)
                statements << InsertStatements(batch, values);
            QSqlError batchError;
            if (!ExecuteStatements(statements, batchError)) {
                together = retry(batchError);
                if (database.rollback())
                    continue;
                error = batchError;
                return Commit::NotStored;
            }
        } else {
            for (qsizetype i = 0; i < tables.size() && failed < 0; ++i) {
                if (!ExecuteStatements(InsertStatements(batch, tables[i]), tableError))
                    failed = i;
            }
        }
        if (failed < 0) {
            QHash<QString, SqlRunningStatistics> merged;
            for (const TableValues& values : tables) {
                const auto it = statistics.constFind(values.table);
                if (it == statistics.constEnd())
                    continue;
                SqlRunningStatistics figures = *it;
                for (const qsizetype row : values.rows) {
                    if (batch[row].number)
                        figures.Add(*batch[row].number);
                }
                merged.insert(values.table, figures);
            }
            QSqlError lost;
            const QSet<QString> failedStatistics = WriteRunningStatistics(merged, lost);
            // A deadlock undid the whole transaction, values included, or
            // holds the locks the other side waits for: the group goes
            // again from the start. A lost connection took the transaction
            // with it: the group is reported, never committed in part.
            if (lost.isValid()) {
                database.rollback();
                if (retry(lost))
                    continue;
                error = lost;
                return Commit::NotStored;
            }
            statistics_failed.unite(failedStatistics);
            return CommitGroup(batch, tables, error);
        }
        // A rollback that fails means the connection went, not the table.
        if (!database.rollback()) {
            error = tableError;
            return Commit::NotStored;
        }
        if (retry(tableError))
            continue;
        const TableValues& values = tables[failed];
        ReportUnstored(QStringLiteral("Failed to insert value into SQL table"),
                       QStringLiteral("table=%1 error=%2 %3 values=%4")
                           .arg(values.table, Reason(tableError, QStringLiteral("inserting the values")), DatabaseDetail())
                           .arg(values.rows.size()),
                       tableError.nativeErrorCode(), values.rows.size());
        // The table may have gone; the next value checks again.
        knownTables.remove(values.table);
        tables.removeAt(failed);
    }
    return Commit::Stored;
}

SqlHistoryWriter::Commit SqlHistoryWriter::CommitGroup(const QList<Value>& batch, const QList<TableValues>& group,
                                                       QSqlError& error)
{
    QSqlDatabase database = Database();
    qsizetype values = 0;
    for (const TableValues& each : group)
        values += each.rows.size();
    {
        std::lock_guard guard(lock);
        if (abandoned) {
            // Stop counted these values as not stored.
            database.rollback();
            return Commit::NotStored;
        }
        committingBatch = &batch;
        committingGroup = &group;
    }
    const bool committed = database.commit();
    if (!committed)
        error = database.lastError();
    {
        std::lock_guard guard(lock);
        committingBatch = nullptr;
        committingGroup = nullptr;
        if (committed)
            batchCommitted += values;
    }
    if (committed)
        return Commit::Stored;
    // A server that refused the commit answered, and its connection still
    // answers: the transaction was undone. A commit whose answer was lost
    // with the connection may have been carried out or not.
    return QSqlQuery(database).exec(QStringLiteral("SELECT 1")) ? Commit::NotStored : Commit::Unknown;
}

bool SqlHistoryWriter::ExecuteStatements(const QStringList& statements, QSqlError& error)
{
    QString text;
    const auto send = [&] {
        QSqlQuery query(Database());
        bool ran = query.exec(std::exchange(text, {}));
        // MySQL and MariaDB answer the statements of a text one by one, and
        // a statement that fails ends the text.
        while (ran && query.nextResult()) {
        }
        if (ran && !query.lastError().isValid())
            return true;
        error = query.lastError();
        return false;
    };
    for (const QString& statement : statements) {
        if (!text.isEmpty() && text.size() + statement.size() > kStatementTextChars && !send())
            return false;
        if (!text.isEmpty())
            text += QLatin1Char(';');
        text += statement;
    }
    return text.isEmpty() || send();
}

QStringList SqlHistoryWriter::InsertStatements(const QList<Value>& batch, const TableValues& values) const
{
    const QSqlDatabase database = Database();
    const auto literal = [&](const QString& text) { return SqlDatabaseSchemaUtils::TextLiteral(database, text); };
    QStringList statements;
    for (qsizetype first = 0; first < values.rows.size(); first += kRowsPerInsert) {
        QStringList rows;
        for (const qsizetype row : values.rows.mid(first, kRowsPerInsert)) {
            const Value& value = batch[row];
            const qsizetype separator = value.sender.indexOf(kSenderSeparator);
            const QString senderProtocol = separator < 0 ? value.sender : value.sender.left(separator);
            const QString senderTag = separator < 0 ? QString() : value.sender.mid(separator + kSenderSeparator.size());
            const QString timestamp =
                QDateTime::fromMSecsSinceEpoch(value.timestampMs, Qt::UTC).toString(Qt::ISODateWithMs);
            rows << QStringLiteral("(%1,%2,%3,%4,%5)")
                        .arg(literal(senderProtocol), literal(senderTag), literal(timestamp), literal(value.value),
                             literal(value.type));
        }
        statements << kInsertRows.arg(Escape(values.table), rows.join(QLatin1Char(',')));
    }
    return statements;
}

void SqlHistoryWriter::EnsureBatchTables(QList<TableValues>& tables, QList<TableValues>& given_up)
{
    const bool allKnown = std::all_of(tables.cbegin(), tables.cend(),
                                      [this](const TableValues& values) { return knownTables.contains(values.table); });
    if (allKnown)
        return;
    QSqlDatabase database = Database();
    // A listing that cannot run decides nothing: the insert that follows
    // reports the failure.
    const std::optional<QSet<QString>> existing = SqlDatabaseSchemaUtils::ExistingTables(database, nullptr);
    // PostgreSQL makes new tables in transactions of many, one flush to disk
    // instead of two per table; a savepoint around each statement keeps one
    // that fails from undoing the others. Tables of a transaction that does
    // not commit stay unknown: their inserts report it and the next turn
    // makes them again.
    const bool grouping = existing && SqlDatabaseSchemaUtils::IsPostgreSql(database);
    bool grouped = false;
    QStringList learnt;
    const auto endGroup = [&] {
        if (!grouped || database.commit())
            knownTables.unite(QSet<QString>(learnt.cbegin(), learnt.cend()));
        learnt.clear();
        grouped = false;
    };
    const auto guarded = [&](const std::function<bool()>& run) {
        return SqlDatabaseSchemaUtils::Guarded(database, grouped, run);
    };
    for (auto it = tables.begin(); it != tables.end();) {
        if (knownTables.contains(it->table)) {
            ++it;
            continue;
        }
        // A stop stores the values whose tables exist; the makers had their
        // time to make the others.
        if (stopAsked) {
            given_up.append(std::move(*it));
            it = tables.erase(it);
            continue;
        }
        if (grouping && learnt.isEmpty() && !grouped)
            grouped = database.transaction();
        const QString& table = it->table;
        const qsizetype values = it->rows.size();
        const bool create = existing && !existing->contains(table);
        if (create && !guarded([&] { return CreateLogTable(table, values); })) {
            it = tables.erase(it);
            continue;
        }
        if (existing)
            learnt << table;
        // A new table's index is part of making it; the index of a table
        // that was there waits until no value does.
        if (create)
            guarded([&] { return indexes.Ensure(connectionName, table, report); });
        else
            indexes.Later(table);
        if (learnt.size() >= kTablesPerTransaction)
            endGroup();
        ++it;
    }
    endGroup();
}

bool SqlHistoryWriter::ReopenLostConnection(QSqlError& error)
{
    const bool renew = rightRefused && Clock::now() >= renewDue;
    if (!connectionInDoubt && !renew)
        return true;
    QSqlDatabase database = Database();
    if (renew) {
        rightRefused = false;
        renewDue = Clock::now() + kRepairRetry;
    }
    if (renew || !database.isOpen() || !QSqlQuery(database).exec(QStringLiteral("SELECT 1"))) {
        database.close();
        ForgetConnectionState();
        if (!OpenConnection()) {
            // Still in doubt: the next batch tries to open it again rather
            // than run on a closed connection.
            connectionInDoubt = true;
            error = database.lastError();
            return false;
        }
    }
    connectionInDoubt = false;
    RepairStatistics();
    return true;
}

QString SqlHistoryWriter::TablesAndValues(const QList<TableValues>& tables)
{
    return QStringLiteral("tables=%1 (%2) values=%3").arg(tables.size()).arg(NamedTables(Names(tables))).arg(ValueCount(tables));
}

qsizetype SqlHistoryWriter::ValueCount(const QList<TableValues>& tables)
{
    qsizetype values = 0;
    for (const TableValues& each : tables)
        values += each.rows.size();
    return values;
}

QStringList SqlHistoryWriter::Names(const QList<TableValues>& tables)
{
    QStringList names;
    names.reserve(tables.size());
    for (const TableValues& each : tables)
        names << each.table;
    return names;
}

QString SqlHistoryWriter::NamedTables(const QStringList& tables)
{
    QStringList named = tables.mid(0, kTablesNamed);
    if (tables.size() > named.size())
        named << QStringLiteral("%1 more").arg(tables.size() - named.size());
    return named.join(QStringLiteral(", "));
}

QString SqlHistoryWriter::Reason(const QSqlError& error, const QString& doing) const
{
    return SqlDatabaseSchemaUtils::FailureReason(Database(), error, doing);
}

void SqlHistoryWriter::ReportBatchFailure(const QList<TableValues>& tables, const QSqlError& error)
{
    ReportUnstored(QStringLiteral("Failed to insert value into SQL table"),
                   QStringLiteral("%1 %2 error=%3")
                       .arg(TablesAndValues(tables), DatabaseDetail(), Reason(error, QStringLiteral("storing the values"))),
                   error.nativeErrorCode(), ValueCount(tables), Names(tables));
}

void SqlHistoryWriter::ReportUnknownOutcome(const QList<TableValues>& tables, const QSqlError& error)
{
    ReportUnstored(kOutcomeUnknownMessage,
                   QStringLiteral("%1 %2 error=the answer to the commit was lost with the connection: %3")
                       .arg(TablesAndValues(tables), DatabaseDetail(), Reason(error, QStringLiteral("committing"))),
                   error.nativeErrorCode(), ValueCount(tables), Names(tables));
}

void SqlHistoryWriter::ReportGivenUp(const QList<TableValues>& tables)
{
    if (tables.isEmpty())
        return;
    ReportUnstored(QStringLiteral("Failed to insert value into SQL table"),
                   QStringLiteral("%1 %2 error=the protocol stopped before they were stored")
                       .arg(TablesAndValues(tables), DatabaseDetail()),
                   QString(), ValueCount(tables), Names(tables));
}

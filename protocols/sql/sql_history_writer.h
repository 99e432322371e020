#pragma once

#include "sql_error_log.h"
#include "sql_history_value.h"
#include "sql_pending_values.h"
#include "sql_running_statistics.h"
#include "sql_timestamp_indexes.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Stores the SQL history of a share of the tag tables (see
// SqlHistoryWriters) on a thread and a connection of its own, so that a
// slow or frozen server holds up only this thread, never the protocol's
// thread and the protocols that share it. The protocol's thread hands the
// share's values of each event-loop turn to Enqueue; the writer stores everything
// queued in transactions of many tables (one multi-row INSERT per table,
// each table's running statistics merged and written once), refreshes the
// median and deviation of the tables written in the last minute between
// batches, and hands back which values were committed.
//
// A value is stored, not stored, or of unknown outcome: a commit whose
// answer never came (the connection lost on its way, or the server still
// silent when the protocol stops) may have stored its values or not, and
// they are logged once as such, never as not stored. Nothing is committed
// once the writer has been given up.
class SqlHistoryWriter {
public:
    using Value = SqlHistoryValue;
    // A batch the writer finished, with the tables whose values committed
    // and those whose commit went unanswered.
    struct Outcome {
        QList<Value> values;
        QSet<QString> storedTables;
        QSet<QString> unknownTables;
    };
    // What a writer given up by Stop still held: values it will never store,
    // and those of the commit it was waiting for, which the server may yet
    // store.
    struct Unanswered {
        qsizetype notStored = 0;
        QList<Value> unknown;
        Unanswered& operator+=(const Unanswered& other);
    };
    // The line of values whose commit went unanswered.
    static inline const QString kOutcomeUnknownMessage = QStringLiteral("SQL history values with outcome unknown");

    // Tables per transaction: every table a transaction touches holds a
    // lock until it ends, and PostgreSQL's lock table is small (64 a
    // connection by default) while MariaDB looks each one up in a list.
    static constexpr qsizetype kTablesPerTransaction = 200;

    // The connection registered with the settings a writer's connection is
    // made from, and how long it waits for a server that went silent (see
    // SqlSilentServer).
    struct Source {
        QString connection;
        int silentServerMs = 0;
    };

    // Starts the writer's thread, which opens its own connection named name
    // with the settings of source, once
    // predecessors returned (the writers before it, ending). outcome_ready
    // is called on the writer's thread after each batch, until the writer
    // is told to stop: the outcomes after that are taken by whoever stops it.
    // The tables of tables are made by the writer's part of the table
    // makers (when writers start at once) beside the storing: a value waits
    // for its table, the values of tables made are stored at once.
    static std::shared_ptr<SqlHistoryWriter> Start(const Source& source, const QString& name, QStringList tables,
                                                   qsizetype writers, std::shared_ptr<SqlErrorLog> log,
                                                   std::function<void()> outcome_ready,
                                                   std::function<void()> predecessors);
    ~SqlHistoryWriter();
    SqlHistoryWriter(const SqlHistoryWriter&) = delete;
    SqlHistoryWriter& operator=(const SqlHistoryWriter&) = delete;

    void Enqueue(QList<Value> values);
    // Values queued or being stored, and the memory they hold.
    qsizetype Backlog() const { return backlog.load(); }
    qsizetype BacklogBytes() const { return backlogBytes.load(); }
    QList<Outcome> TakeOutcomes();
    // Tells the writer to end once it has stored what is queued, by
    // deadline: the tables being made at connect are made for a part of the
    // time, the values then stored, and well before the deadline the writer
    // stops making tables and storing, logging the values it leaves with
    // their tables.
    void RequestStop(std::chrono::steady_clock::time_point deadline);
    // Stops the writer and waits until deadline for its thread to end, and
    // joins it. Only a writer whose server does not answer at all does not
    // end in time: it is left to end on its own once the server answers or
    // the connection breaks, commits nothing more and reports nothing more;
    // the values it still held are returned (none when it ended).
    Unanswered Stop(std::chrono::steady_clock::time_point deadline);

private:
    using Clock = std::chrono::steady_clock;
    // The values of one table within a batch, in arrival order.
    struct TableValues {
        QString table;
        QList<qsizetype> rows;
    };

    SqlHistoryWriter(const QString& name, std::shared_ptr<SqlErrorLog> log, std::function<void()> outcome_ready);
    void Run(const Source& source, const QStringList& tables, qsizetype writers,
             const std::function<void()>& predecessors);
    // Opens the connection with the session settings the writer relies on.
    bool OpenConnection();
    // concerned: all the tables a line concerns, when it names only a few.
    void ReportError(const QString& message, const QString& details, const QString& code,
                     const QStringList& concerned = {}) const;
    // Logs values of the batch that were not stored, or whose commit went
    // unanswered, at once, so that a server that stopped answering is told
    // while the writer still tries to reach it: a writer given up by Stop
    // logs nothing more, since Stop counted them.
    // concerned: as for ReportError.
    void ReportUnstored(const QString& message, const QString& details, const QString& code, qsizetype values,
                        const QStringList& concerned = {});
    QSqlDatabase Database() const;
    bool HasConnection() const;
    QString Escape(const QString& identifier) const;
    void ForgetConnectionState();

    // How a group's transaction ended.
    enum class Commit { Stored, NotStored, Unknown };

    // Tag value tables.
    // Stores a batch; returns the tables whose values committed and those
    // whose commit went unanswered.
    Outcome StoreValues(const QList<Value>& batch);
    // The writer was told to stop and percent of the time it had since is
    // over.
    bool StopTimeUsed(int percent) const;
    // The writer was told to stop and its time to store is up.
    bool GivingUp() const;
    // Logs the values left unstored because the protocol stopped.
    void ReportGivenUp(const QList<TableValues>& tables);
    // "tables=N (a, b, ...) values=M" of the values of tables, for the log.
    static QString TablesAndValues(const QList<TableValues>& tables);
    static qsizetype ValueCount(const QList<TableValues>& tables);
    // The names of tables, for the log to count them all.
    static QStringList Names(const QList<TableValues>& tables);
    // "a, b, ..., N more": the first of tables by name, for the log.
    static QString NamedTables(const QStringList& tables);
    // Why a statement of the writer's connection failed, never empty.
    QString Reason(const QSqlError& error, const QString& doing) const;
    // Whether any of the table's values in the batch is a number.
    static bool HasNumber(const QList<Value>& batch, const TableValues& values);
    // Reads the figures of the group's numeric tables; a statement that
    // fails is tried once more on a connection known to work, and a table
    // still without figures is stored without them (and recounted later).
    // False when the connection cannot be had again.
    bool LoadGroupStatistics(const QList<Value>& batch, const QList<TableValues>& group,
                             QHash<QString, SqlRunningStatistics>& statistics, QSqlError& error);
    // "database=..." of the writer's connection, for the log.
    QString DatabaseDetail() const;
    // Stores the tables' values in one transaction, leaving out a table
    // whose statement fails; the tables stored (or whose commit went
    // unanswered) are left in tables, the ones whose statistics failed are
    // added to statistics_failed.
    Commit StoreBatch(const QList<Value>& batch, QList<TableValues>& tables,
                      const QHash<QString, SqlRunningStatistics>& statistics, QSet<QString>& statistics_failed,
                      QSqlError& error);
    // Commits the open transaction of the group, unless the writer has been
    // given up (then it is rolled back); while the commit is on its way,
    // Stop counts the group's values as of unknown outcome.
    Commit CommitGroup(const QList<Value>& batch, const QList<TableValues>& group, QSqlError& error);
    // Runs the statements, as many a round trip as fit; false with the
    // error of the first that failed.
    bool ExecuteStatements(const QStringList& statements, QSqlError& error);
    // The multi-row INSERTs of one table's values, literals quoted by the
    // driver.
    QStringList InsertStatements(const QList<Value>& batch, const TableValues& values) const;
    // Makes the tables that do not exist yet; drops the ones it cannot make,
    // and once the writer is told to stop moves them to given_up.
    void EnsureBatchTables(QList<TableValues>& tables, QList<TableValues>& given_up);
    // Reopens a connection that a failed batch left in doubt, or that was
    // refused a right that a new one may have.
    bool ReopenLostConnection(QSqlError& error);
    void ReportBatchFailure(const QList<TableValues>& tables, const QSqlError& error);
    void ReportUnknownOutcome(const QList<TableValues>& tables, const QSqlError& error);
    // Logs the values it drops when the table cannot be made.
    bool CreateLogTable(const QString& table, qsizetype values);
    // Starts making the tables that do not exist yet, and attempting every
    // table's index, on a thread beside the writer's; their values wait
    // until their tables are reported made.
    void StartTableMakers(const QStringList& tables, qsizetype writers);
    // Makes them over several connections at once, reporting each group
    // made; a table that fails is left to its first value, and so are the
    // tables not made in the first part of a stop's time.
    void PrepareTables(const QStringList& work, const QSet<QString>& existing, qsizetype writers);
    // The tables the makers reported since the last call, now known to the
    // writer; under the lock.
    void TakeMadeTables();

    // Attempts the indexes due, ending once values are queued, so that
    // they wait for one attempt at most.
    void AttemptDueIndexes();

    // Tag metadata statistics.
    bool EnsureMetadataTableSchema();
    bool EnsureIncrementalMetadataSeeded(const QString& table);
    void ScheduleHeavyTagStatisticsRefresh(const QString& table);
    bool RefreshHeavyTagStatistics(const QString& table);
    // Refreshes the next group of the tables due, ending it early once
    // values are queued, so that they wait for one table's refresh at most.
    void RefreshDueHeavyTagStatistics();
    bool AddMissingMetadataColumns(const QString& escaped_table);
    // The stored figures of the tables, seeded from their rows where
    // "tag_metadata" has none counted yet or they are in doubt; a table
    // whose figures cannot be read is left out (and logged), and the
    // connection put in doubt.
    QHash<QString, SqlRunningStatistics> LoadRunningStatistics(const QStringList& tables);
    // Counts the figures in doubt afresh from their tables' rows and writes
    // them; a table that fails stays in doubt.
    void RepairStatistics();
    // The same between batches, at most once a kRepairRetry.
    void RepairStatisticsWhenIdle();
    static constexpr std::chrono::seconds kRepairRetry{5};
    std::optional<SqlRunningStatistics> SeedRunningStatistics(const QString& table, bool row_exists);
    // Writes the merged figures of the tables in the open transaction; the
    // tables whose write failed (logged) are returned. A deadlock or a lost
    // connection ends the writing and is left in lost: MySQL and MariaDB
    // have undone the whole transaction (or lost it with the connection),
    // and on PostgreSQL the locks it holds are what the other side waits for.
    QSet<QString> WriteRunningStatistics(const QHash<QString, SqlRunningStatistics>& statistics, QSqlError& lost);
    QSqlError WriteRunningStatisticsRow(const QString& table, const SqlRunningStatistics& figures);
    // The parsed numeric values of a tag table; nothing when the scan failed.
    std::optional<QList<double>> ReadNumericValues(const QString& table, const QString& failure_message);

    const QString connectionName;
    // See Source; set before the connection opens.
    int silentServerMs = 0;
    const std::shared_ptr<SqlErrorLog> log;
    // The same log, for the index attempts of the writer and its makers.
    const SqlErrorReporter report;
    const std::function<void()> outcomeReady;
    std::thread thread;
    // Runs the table makers; ended before the writer's thread ends.
    std::thread makers;

    // Shared with the protocol's thread, under the lock.
    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable ended;
    SqlPendingValues queue;
    // The memory of the batch being stored, in its packed form.
    qsizetype batchBytes = 0;
    // The values of the batch committed so far, and the group whose commit
    // is on its way (its rows in the batch), if any.
    qsizetype batchCommitted = 0;
    // The values of the batch logged so far as not stored or of unknown
    // outcome.
    qsizetype batchLogged = 0;
    const QList<Value>* committingBatch = nullptr;
    const QList<TableValues>* committingGroup = nullptr;
    QList<Outcome> outcomes;
    std::atomic<qsizetype> backlog{0};
    std::atomic<qsizetype> backlogBytes{0};
    // Tables the makers are still to make or check: their values wait. The
    // groups made since the writer last looked, and the tables of them that
    // the makers created.
    QSet<QString> awaitedTables;
    QStringList madeTables;
    QStringList createdTables;
    bool makersRunning = false;
    bool stopping = false;
    bool finished = false;
    bool abandoned = false;
    // Set, after the time it had to stop, when the writer is told to stop;
    // read without the lock by the table makers and between transactions.
    std::atomic<bool> stopAsked{false};
    Clock::time_point stopAskedAt;
    Clock::duration stopTime{};

    // The writer thread's own.
    // Tag tables known to exist on the connection, and whether
    // "tag_metadata" has been checked on it.
    QSet<QString> knownTables;
    // Tables this writer made that have had no statistics loaded yet: they
    // hold no rows to count.
    QSet<QString> emptyTables;
    SqlTimestampIndexes indexes;
    bool metadataSchemaReady = false;
    // A batch failed in a way that may have lost the connection.
    bool connectionInDoubt = false;
    // A right was refused that may be granted since: the connection is made
    // anew before the next batch, at most once a kRepairRetry.
    bool rightRefused = false;
    Clock::time_point renewDue;
    // Tables whose rows were stored while their figures could not be
    // brought up to date: counted afresh from the rows at the next
    // reconnect, or with their next values.
    QSet<QString> statisticsInDoubt;
    Clock::time_point repairDue;
    // Tables written since the last refresh was due, and when it is due.
    QSet<QString> pendingHeavyTables;
    Clock::time_point heavyDue;
    // Tables whose refresh is due, refreshed a group at a time.
    QStringList dueHeavyTables;
};

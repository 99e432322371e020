#pragma once

#include "connection_protocol_base.h"
#include "sql_connect_attempt.h"
#include "sql_dropped_values.h"
#include "sql_error_log.h"
#include "sql_history_reader.h"
#include "sql_history_writers.h"
#include "sql_retiring_writers.h"
#include "sql_timestamp_indexes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <memory>

class SqlAiReportRunner;

// The "SQL Database" protocol: a sink of tag values. Every value a link
// forwards to one of its tags is appended to a table of the tag's own in a
// PostgreSQL, MySQL/MariaDB or SQL Server database, with running statistics
// per tag in "tag_metadata"; dashboards read the tables back as trends.
//
// Everything runs on the protocol's thread, which never waits on the
// server: the connect is tried on a thread of its own (SqlConnectAttempt),
// the history writers store values and statistics on threads and
// connections of their own, and end on another once the protocol stops
// (SqlRetiringWriters), the history reader reads history for dashboards on
// another, and the AI report runner it owns runs its cycles on a thread of
// its own. The driver's own connection is only registered,
// never opened: it holds the settings the others' connections are made
// from.
class SqlDatabaseClient : public ConnectionProtocolBase {
    Q_OBJECT

public:
    // Status in the protocol's data: the history values dropped past the
    // pending bound since the protocol was made, and the details of the
    // last report of them (how many, of which tags, between which times).
    static inline const QString kHistoryDroppedValuesKey = QStringLiteral("HistoryDroppedValues");
    static inline const QString kHistoryLastDropKey = QStringLiteral("HistoryLastDrop");
    // The values whose commit went unanswered since the protocol was made:
    // the server may have stored them or not.
    static inline const QString kHistoryOutcomeUnknownValuesKey = QStringLiteral("HistoryOutcomeUnknownValues");

    SqlDatabaseClient(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~SqlDatabaseClient() override;

    QFuture<DashboardHistoryResult> QueryDashboardHistory(const QString& tag, long long start_ms, long long end_ms,
                                                          int max_points) override;

    // The name under which this instance's connection is registered with Qt.
    QString ConnectionName() const { return connectionName; }
    // Values taken for the history that the writers have not answered yet
    // (stored or not); on the protocol's thread.
    qsizetype UnansweredValues() const;

protected:
    void WriteToTag(QString tag, QString value) override;
    // Counted and logged as not stored, as the values the writers could not
    // store are: a history answers for every value it was given.
    void PublishNotTaken(const QString& holder, const QString& value, qint64 came_ms) override;
    void HandleConnectEvent() override;
    bool IsConnecting() const override;
    // The values that come while the server is being reached are stored
    // once it is, as those that come later.
    bool HoldsPublishesWhileConnecting() const override;
    void ReleaseConnection() override;
    // New report settings go to the report runner alone: the connection and
    // the history writer, with the values it holds, are left running.
    bool KeepsConnectionWith(const QMap<QString, QVariant>& settings) const override;

private:
    // A tag whose values wait for the writers: the value it had before them,
    // which it keeps until one commits, the last value taken, and how many.
    struct UnconfirmedTag {
        QString committed;
        QString latest;
        qsizetype values = 0;
        // When the first of them and the last were taken.
        qint64 sinceMs = 0;
        qint64 latestMs = 0;
    };

    // Connection.
    // The end of the connect attempt numbered attempt: failure_detail says
    // why it did not open.
    void FinishConnect(quint64 attempt, bool opened, const QString& failure_detail, const QString& code);
    void AbandonConnectAttempt();
    void CloseDatabaseConnection();
    void FailConnect(const QString& summary, const QString& code, const QString& detail);
    bool HasConnection() const;
    QSqlDatabase Database() const;
    QString Escape(const QString& identifier) const;

    // Tag value tables.
    // Hands the turn's values to the writers.
    void FlushPendingValues();
    // Gives each tag the values the writers committed, passing them on when
    // announce is set.
    void TakeStoredValues(bool announce);
    // Hands the writers to a retirement, without waiting for them: what
    // they cannot store in time is logged there. Tags whose values were not
    // confirmed keep the value last committed.
    void StopWriter(bool announce);
    // Gives the tags the values that writers stopped before committed, and
    // counts those of unknown outcome.
    void TakeRetiredValues(const SqlRetiringWriters::Ending& ending);
    void ReportDroppedValues();
    void ReportValuesNotTaken();
    // Adds values of unknown outcome to the protocol's status.
    void CountOutcomeUnknown(qint64 values);
    QString DetectValueType(const QString& value) const;

    // Logs an error of this protocol, repeats held back (see SqlErrorLog);
    // callable from any thread.
    SqlErrorReporter ErrorReporter() const;
    // Logs each error of this protocol at once; callable from any thread,
    // also once the protocol is gone.
    SqlErrorReporter LineWriter() const;
    void StopHistoryReader();

    const QString connectionName;
    bool databaseConnected = false;
    // The connect under way, if any, and how many were started.
    std::shared_ptr<SqlConnectAttempt> connectAttempt;
    quint64 connectAttempts = 0;
    // Runs the dashboard history queries.
    std::shared_ptr<SqlHistoryReader> historyReader;
    std::unique_ptr<SqlHistoryWriters> writers;
    int writersStarted = 0;
    // The writers stopped and not yet ended: the next ones wait for them.
    QList<std::shared_ptr<SqlRetiringWriters>> retirements;
    QList<SqlHistoryWriter::Value> pendingValues;
    // What they will hold packed, counted against the pending bound.
    qsizetype pendingBytes = 0;
    QHash<QString, UnconfirmedTag> unconfirmedTags;
    // Values dropped past the pending bound since the last report.
    SqlDroppedValues dropped;
    QElapsedTimer droppedReported;
    // Values given while the protocol was disconnected, since the last
    // report of them.
    SqlDroppedValues notTaken;
    bool flushQueued = false;
    // Owned; lives exactly as long as the driver.
    SqlAiReportRunner* reportRunner = nullptr;
    // Shared with the writers, which may outlive the driver.
    std::shared_ptr<SqlErrorLog> errorLog;
};

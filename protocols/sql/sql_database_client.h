#pragma once

#include "connection_protocol_base.h"
#include "sql_running_statistics.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class SqlAiReportRunner;

// The "SQL Database" protocol: a sink of tag values. Every value a link
// forwards to one of its tags is appended to a table of the tag's own in a
// PostgreSQL, MySQL/MariaDB or SQL Server database, with running statistics
// per tag in "tag_metadata"; dashboards read the tables back as trends.
//
// Everything runs on the protocol's thread, on the driver's own connection;
// the AI report runner it owns runs its cycles on a thread of its own.
class SqlDatabaseClient : public ConnectionProtocolBase {
    Q_OBJECT

public:
    SqlDatabaseClient(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~SqlDatabaseClient() override;

    QFuture<DashboardHistoryResult> QueryDashboardHistory(const QString& tag, long long start_ms, long long end_ms,
                                                          int max_points) override;

    // The name under which this instance's connection is registered with Qt.
    QString ConnectionName() const { return connectionName; }

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    void ReleaseConnection() override;

private:
    // Tables per transaction: every table a transaction touches holds a
    // lock until it ends, and PostgreSQL's lock table is small (64 a
    // connection by default) while MariaDB looks each one up in a list.
    static constexpr qsizetype kTablesPerTransaction = 200;

    // A value taken by WriteToTag and stored with the rest of its
    // event-loop turn.
    struct PendingValue {
        QString tag;
        QString table;
        QString sender;
        QString timestamp;
        QString value;
        QString type;
        std::optional<double> number;
    };
    // The values of one table within a batch, in arrival order.
    struct TableValues {
        QString table;
        QList<qsizetype> rows;
    };

    // Connection.
    void CloseDatabaseConnection();
    // Forgets what was learnt about the database on the connection.
    void ForgetConnectionState();
    void FailConnect(const QString& summary, const QString& code, const QString& detail);
    bool HasConnection() const;
    QSqlDatabase Database() const;
    QString Escape(const QString& identifier) const;

    // Tag value tables.
    void FlushPendingValues(bool announce);
    // Stores the tables' values in one transaction, leaving out a table
    // whose statement fails; the tables stored are left in tables, the ones
    // whose statistics failed are added to statistics_failed.
    bool StoreBatch(const QList<PendingValue>& batch, QList<TableValues>& tables,
                    const QHash<QString, SqlRunningStatistics>& statistics, QSet<QString>& statistics_failed,
                    QSqlError& error);
    // The multi-row INSERTs of one table's values, literals quoted by the
    // driver.
    QStringList InsertStatements(const QList<PendingValue>& batch, const TableValues& values) const;
    // Makes the tables that do not exist yet; drops the ones it cannot make.
    void EnsureBatchTables(QList<TableValues>& tables);
    // Runs run behind a savepoint when a transaction is open, so that a
    // statement that fails undoes only its own step.
    bool Guarded(bool in_transaction, const std::function<bool()>& run);
    // Reopens a connection that a failed batch left in doubt.
    bool ReopenLostConnection(QSqlError& error);
    void ReportBatchFailure(const QList<TableValues>& tables, const QSqlError& error);
    // Logs the values it drops when the table cannot be made.
    bool CreateLogTable(const QString& table, qsizetype values);
    // False when its statement failed (an index that exists included).
    bool TryEnsureHistoryTimestampIndex(const QString& table);
    QString DetectValueType(const QString& value) const;

    // Tag metadata statistics.
    bool EnsureMetadataTableSchema();
    bool EnsureIncrementalMetadataSeeded(const QString& table);
    void ScheduleHeavyTagStatisticsRefresh(const QString& table);
    bool RefreshHeavyTagStatistics(const QString& table);
    void FlushPendingHeavyTagStatistics();
    bool AddMissingMetadataColumns(const QString& escaped_table);
    // The stored figures of the tables, seeded from their rows where
    // "tag_metadata" has none counted yet; a table whose figures cannot be
    // read is left out (and logged).
    QHash<QString, SqlRunningStatistics> LoadRunningStatistics(const QStringList& tables);
    std::optional<SqlRunningStatistics> SeedRunningStatistics(const QString& table, bool row_exists);
    // Writes the merged figures of the tables in the open transaction; the
    // tables whose write failed (logged) are returned.
    QSet<QString> WriteRunningStatistics(const QHash<QString, SqlRunningStatistics>& statistics);
    QSqlError WriteRunningStatisticsRow(const QString& table, const SqlRunningStatistics& figures);
    // The parsed numeric values of a tag table; nothing when the scan failed.
    std::optional<QList<double>> ReadNumericValues(const QString& table, const QString& failure_message);

    // Dashboard history.
    DashboardHistoryResult HandleQueryDashboardHistory(const QString& tag, long long start_ms, long long end_ms,
                                                       int max_points);

    const QString connectionName;
    bool databaseConnected = false;
    QSet<QString> pendingHeavyTables;
    QSet<QString> indexedTables;
    // Tag tables known to exist on the current connection, and whether
    // "tag_metadata" has been checked on it.
    QSet<QString> knownTables;
    bool metadataSchemaReady = false;
    // A batch failed in a way that may have lost the connection.
    bool connectionInDoubt = false;
    QList<PendingValue> pendingValues;
    // The value each tag of the pending values had before them: what the
    // tag keeps when none of them is stored.
    QHash<QString, QString> storedValues;
    qint64 droppedValues = 0;
    bool flushQueued = false;
    QTimer* heavyStatisticsTimer = nullptr;
    // Owned; lives exactly as long as the driver.
    SqlAiReportRunner* reportRunner = nullptr;
};

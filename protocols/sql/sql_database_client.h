#pragma once

#include "connection_protocol_base.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QTimer>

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
    // Connection.
    void CloseDatabaseConnection();
    void FailConnect(const QString& summary, const QString& code, const QString& detail);
    bool HasConnection() const;
    QSqlDatabase Database() const;
    QString Escape(const QString& identifier) const;

    // Tag value tables.
    bool EnsureLogTableSchema(const QString& table);
    void TryEnsureHistoryTimestampIndex(const QString& table);
    QString DetectValueType(const QString& value) const;

    // Tag metadata statistics.
    bool EnsureMetadataTableSchema();
    bool EnsureIncrementalMetadataSeeded(const QString& table);
    bool UpdateTagMetadataIncremental(const QString& table, double value);
    void ScheduleHeavyTagStatisticsRefresh(const QString& table);
    bool RefreshHeavyTagStatistics(const QString& table);
    void FlushPendingHeavyTagStatistics();
    bool AddMissingMetadataColumns(const QString& escaped_table);
    // The parsed numeric values of a tag table; nothing when the scan failed.
    std::optional<QList<double>> ReadNumericValues(const QString& table, const QString& failure_message);
    // Runs the seeding or incremental statement of the cheap columns; the
    // error is invalid on success.
    QSqlError WriteCheapStatistics(const QString& statement, const QString& table, qint64 count, double sum,
                                   double sum_squares, std::optional<double> maximum, std::optional<double> minimum);

    // Dashboard history.
    DashboardHistoryResult HandleQueryDashboardHistory(const QString& tag, long long start_ms, long long end_ms,
                                                       int max_points);

    const QString connectionName;
    bool databaseConnected = false;
    QSet<QString> pendingHeavyTables;
    QSet<QString> indexedTables;
    QTimer* heavyStatisticsTimer = nullptr;
    // Owned; lives exactly as long as the driver.
    SqlAiReportRunner* reportRunner = nullptr;
};

// The per-tag value tables: taking a value for the turn's batch, creating a
// tag's table and its timestamp index, and the type of a value.
#include "sql_database_client.h"

#include "sql_schema_utils.h"
#include "sql_value_types.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kCreateTable = QStringLiteral(
    "CREATE TABLE %1 (sender_protocol VARCHAR(255) NOT NULL,sender_tag VARCHAR(255) NOT NULL,"
    "timestamp_utc VARCHAR(64) NOT NULL,value VARCHAR(2048) NOT NULL,value_type VARCHAR(64) NOT NULL)");
const QString kIndexSuffix = QStringLiteral("_timestamp_utc_idx");
// About ten seconds of a large plant; past it a turn's values are dropped
// and counted.
constexpr qsizetype kMaxPendingValues = 200000;

}  // namespace

void SqlDatabaseClient::WriteToTag(QString tag, QString value)
{
    if (!databaseConnected || !HasConnection())
        return;
    if (pendingValues.size() >= kMaxPendingValues) {
        ++droppedValues;
        return;
    }
    const QString type = DetectValueType(value);
    pendingValues.append({tag, SqlDatabaseSchemaUtils::NormalizeTagTableName(tag), lastPublishSender,
                          QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), value, type,
                          SqlValueTypes::IsNumeric(type) ? SqlValueTypes::ParseNumber(value) : std::nullopt});
    // The framework compares the next publish with the tag's value, as if
    // this one were stored already; the flush puts the stored value back
    // and then passes on each value that was stored, in order.
    const auto it = protocolData.tags.find(tag);
    if (it != protocolData.tags.end()) {
        if (!storedValues.contains(tag))
            storedValues.insert(tag, it->value);
        it->value = value;
    }
    if (flushQueued)
        return;
    flushQueued = true;
    // Queued behind the publishes already waiting, so that the whole turn
    // goes into one transaction.
    QMetaObject::invokeMethod(this, [this] { FlushPendingValues(true); }, Qt::QueuedConnection);
}

bool SqlDatabaseClient::CreateLogTable(const QString& table, qsizetype values)
{
    QSqlQuery create(Database());
    if (create.exec(kCreateTable.arg(Escape(table))))
        return true;
    const QSqlError error = create.lastError();
    ReportError(QStringLiteral("Failed to create SQL tag table"),
                QStringLiteral("table=%1 error=%2 values=%3").arg(table, error.text()).arg(values),
                error.nativeErrorCode());
    return false;
}

bool SqlDatabaseClient::TryEnsureHistoryTimestampIndex(const QString& table)
{
    if (indexedTables.contains(table) || !HasConnection())
        return true;
    indexedTables.insert(table);
    const QString index = SqlDatabaseSchemaUtils::NormalizeTagTableName(table + kIndexSuffix);
    QSqlQuery create(Database());
    if (create.exec(QStringLiteral("CREATE INDEX %1 ON %2 (timestamp_utc)").arg(Escape(index), Escape(table))))
        return true;
    const QSqlError error = create.lastError();
    const QString text = error.text().toLower();
    if (!text.contains(QLatin1String("already exists")) && !text.contains(QLatin1String("duplicate"))
        && !text.contains(QLatin1String("exists")))
        ReportError(QStringLiteral("Failed to create SQL dashboard-history timestamp index"),
                    QStringLiteral("table=%1 index=%2 error=%3").arg(table, index, error.text()),
                    error.nativeErrorCode());
    return false;
}

QString SqlDatabaseClient::DetectValueType(const QString& value) const
{
    return SqlValueTypes::Detect(value);
}

// The per-tag value tables: storing a value, creating a tag's table and its
// timestamp index, and the type of a value.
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
const QString kInsertValue = QStringLiteral(
    "INSERT INTO %1 (sender_protocol, sender_tag, timestamp_utc, value, value_type) "
    "VALUES (:sender_protocol, :sender_tag, :timestamp_utc, :value, :value_type)");
const QString kIndexSuffix = QStringLiteral("_timestamp_utc_idx");
const QString kSenderSeparator = QStringLiteral("::");

// Every column is NOT NULL and a null QString is bound as SQL NULL, so an
// absent part (no sender, a sender without "::", an empty value) goes in as
// the empty text it stands for.
QString Text(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

void SqlDatabaseClient::WriteToTag(QString tag, QString value)
{
    if (!databaseConnected || !HasConnection())
        return;
    const QString table = SqlDatabaseSchemaUtils::NormalizeTagTableName(tag);
    if (!EnsureLogTableSchema(table))
        return;

    QSqlQuery insert(Database());
    const bool prepared = insert.prepare(kInsertValue.arg(Escape(table)));
    const qsizetype separator = lastPublishSender.indexOf(kSenderSeparator);
    const QString senderProtocol = separator < 0 ? lastPublishSender : lastPublishSender.left(separator);
    const QString senderTag = separator < 0 ? QString() : lastPublishSender.mid(separator + kSenderSeparator.size());
    const QString type = DetectValueType(value);

    std::optional<double> number;
    bool seeded = false;
    if (SqlValueTypes::IsNumeric(type)) {
        number = SqlValueTypes::ParseNumber(value);
        if (number) {
            seeded = EnsureIncrementalMetadataSeeded(table);
            if (!seeded)
                ReportError(QStringLiteral("Failed to ensure SQL tag metadata row before incremental update"),
                            QString(), QStringLiteral("table=%1").arg(table));
        }
    }

    insert.bindValue(QStringLiteral(":sender_protocol"), Text(senderProtocol));
    insert.bindValue(QStringLiteral(":sender_tag"), Text(senderTag));
    insert.bindValue(QStringLiteral(":timestamp_utc"),
                     QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    insert.bindValue(QStringLiteral(":value"), Text(value));
    insert.bindValue(QStringLiteral(":value_type"), type);
    if (!prepared || !insert.exec()) {
        const QSqlError error = insert.lastError();
        ReportError(QStringLiteral("Failed to insert value into SQL table"),
                    QStringLiteral("table=%1 error=%2").arg(table, error.text()), error.nativeErrorCode());
        return;
    }
    if (number && seeded) {
        if (UpdateTagMetadataIncremental(table, *number))
            ScheduleHeavyTagStatisticsRefresh(table);
        else
            ReportError(QStringLiteral("Failed to update SQL tag metadata incrementally"), QString(),
                        QStringLiteral("table=%1 value=%2").arg(table, value));
    }
    const auto it = protocolData.tags.find(tag);
    if (it != protocolData.tags.end())
        ReceivedData(value, *it);
}

bool SqlDatabaseClient::EnsureLogTableSchema(const QString& table)
{
    if (!HasConnection())
        return false;
    // A lookup that cannot run (the server went away) decides nothing: the
    // insert that follows reports the failure.
    const std::optional<bool> exists = SqlDatabaseSchemaUtils::TableExists(Database(), table, nullptr);
    if (!exists || *exists) {
        TryEnsureHistoryTimestampIndex(table);
        return true;
    }
    QSqlQuery create(Database());
    if (!create.exec(kCreateTable.arg(Escape(table)))) {
        const QSqlError error = create.lastError();
        ReportError(QStringLiteral("Failed to create SQL tag table"),
                    QStringLiteral("table=%1 error=%2").arg(table, error.text()), error.nativeErrorCode());
        return false;
    }
    TryEnsureHistoryTimestampIndex(table);
    return true;
}

void SqlDatabaseClient::TryEnsureHistoryTimestampIndex(const QString& table)
{
    if (indexedTables.contains(table) || !HasConnection())
        return;
    indexedTables.insert(table);
    const QString index = SqlDatabaseSchemaUtils::NormalizeTagTableName(table + kIndexSuffix);
    QSqlQuery create(Database());
    if (create.exec(QStringLiteral("CREATE INDEX %1 ON %2 (timestamp_utc)").arg(Escape(index), Escape(table))))
        return;
    const QSqlError error = create.lastError();
    const QString text = error.text().toLower();
    if (text.contains(QLatin1String("already exists")) || text.contains(QLatin1String("duplicate"))
        || text.contains(QLatin1String("exists")))
        return;
    ReportError(QStringLiteral("Failed to create SQL dashboard-history timestamp index"),
                QStringLiteral("table=%1 index=%2 error=%3").arg(table, index, error.text()),
                error.nativeErrorCode());
}

QString SqlDatabaseClient::DetectValueType(const QString& value) const
{
    return SqlValueTypes::Detect(value);
}

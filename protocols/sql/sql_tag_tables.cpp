// The per-tag value tables: taking a value for the writer, giving the tags
// the values it stored, creating a tag's table, and the type of a value.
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
// Values taken and not yet stored, about five seconds of a large plant:
// past it a turn's values are dropped and counted, so that a frozen server
// costs a bounded amount of memory.
constexpr qsizetype kMaxPendingValues = 100000;
// Values dropped are logged with their count at most this often.
constexpr qint64 kDroppedReportIntervalMs = 1000;

}  // namespace

void SqlDatabaseClient::WriteToTag(QString tag, QString value)
{
    if (!databaseConnected || !writer)
        return;
    if (!flushQueued) {
        flushQueued = true;
        // Queued behind the publishes already waiting, so that the whole
        // turn goes to the writer at once.
        QMetaObject::invokeMethod(this, [this] { FlushPendingValues(); }, Qt::QueuedConnection);
    }
    if (pendingValues.size() + writer->Backlog() >= kMaxPendingValues) {
        ++droppedValues;
        return;
    }
    const QString type = DetectValueType(value);
    pendingValues.append({tag, SqlDatabaseSchemaUtils::NormalizeTagTableName(tag), lastPublishSender,
                          QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), value, type,
                          SqlValueTypes::IsNumeric(type) ? SqlValueTypes::ParseNumber(value) : std::nullopt});
    // The framework compares the next publish with the tag's value, as if
    // this one were stored already; once the writer answers, the tag gets
    // back its committed value and then each value that was stored, in
    // order.
    const auto it = protocolData.tags.find(tag);
    if (it != protocolData.tags.end()) {
        UnconfirmedTag& unconfirmed = unconfirmedTags[tag];
        if (unconfirmed.values++ == 0)
            unconfirmed.committed = it->value;
        unconfirmed.latest = value;
        it->value = value;
    }
}

qsizetype SqlDatabaseClient::UnansweredValues() const
{
    qsizetype values = pendingValues.size();
    for (const UnconfirmedTag& tag : unconfirmedTags)
        values += tag.values;
    return values;
}

void SqlDatabaseClient::FlushPendingValues()
{
    flushQueued = false;
    if (droppedValues > 0 && (!droppedReported.isValid() || droppedReported.elapsed() >= kDroppedReportIntervalMs))
        ReportDroppedValues();
    if (!pendingValues.isEmpty() && writer)
        writer->Enqueue(std::exchange(pendingValues, {}));
}

void SqlDatabaseClient::ReportDroppedValues()
{
    ReportError(QStringLiteral("Dropped SQL history values past the pending bound"),
                QStringLiteral("values=%1").arg(std::exchange(droppedValues, 0)), QString());
    droppedReported.start();
}

void SqlDatabaseClient::TakeStoredValues(bool announce)
{
    if (!writer)
        return;
    QSet<QString> touched;
    for (const SqlHistoryWriter::Outcome& outcome : writer->TakeOutcomes()) {
        for (const SqlHistoryWriter::Value& value : outcome.values) {
            const auto unconfirmed = unconfirmedTags.find(value.tag);
            const auto tag = protocolData.tags.find(value.tag);
            if (unconfirmed == unconfirmedTags.end() || tag == protocolData.tags.end())
                continue;
            touched.insert(value.tag);
            --unconfirmed->values;
            if (!outcome.storedTables.contains(value.table))
                continue;
            tag->value = unconfirmed->committed;
            if (announce) {
                lastPublishSender = value.sender;
                ReceivedData(value.value, *tag);
            }
            unconfirmed->committed = value.value;
        }
    }
    for (const QString& name : touched) {
        const auto unconfirmed = unconfirmedTags.find(name);
        const auto tag = protocolData.tags.find(name);
        if (unconfirmed->values > 0) {
            tag->value = unconfirmed->latest;
            continue;
        }
        tag->value = unconfirmed->committed;
        unconfirmedTags.erase(unconfirmed);
    }
}

bool SqlHistoryWriter::CreateLogTable(const QString& table, qsizetype values)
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

QString SqlDatabaseClient::DetectValueType(const QString& value) const
{
    return SqlValueTypes::Detect(value);
}

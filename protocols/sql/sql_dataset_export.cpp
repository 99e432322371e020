// The first step of a report cycle: the recent history of the selected tags,
// read page by page in timestamp order on the runner's connection, into a
// dataset file.
#include "dataset_number.h"
#include "dataset_timestamp.h"
#include "dataset_writer.h"
#include "log_manager.h"
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"
#include "sql_schema_utils.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <optional>

namespace {

using SqlDatabaseSchemaUtils::DatasetColumns;

constexpr int kPageSize = 50000;
constexpr qint64 kSlowPageMs = 2000;
constexpr int kPagePauseMs = 5;
constexpr int kQuotedSkipReasons = 3;
const QString kCancelled = QStringLiteral("AI report dataset export was cancelled.");
const QStringList kLostConnectionPhrases{"server has gone away", "lost connection", "connection is not open",
                                         "connection closed", "not connected"};

struct FetchedRow {
    QVariant timestamp;
    QVariant value;
    QVariant type;
};

// The value types whose rows are exported, compared in lower case. They are
// tested here rather than in the statement: a condition on an expression of
// the type column makes PostgreSQL guess that few rows match, and it then
// sorts the whole table for every page instead of walking the timestamp
// index.
const QSet<QString> kNumericTypes{"integer", "float", "double", "number", "numeric", "decimal"};

QString OrEmptyMark(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("<empty>") : text;
}

QString ErrorPieces(const QSqlError& error)
{
    return QStringLiteral("nativeCode=%1 driverText=%2 databaseText=%3 text=%4")
        .arg(OrEmptyMark(error.nativeErrorCode()), OrEmptyMark(error.driverText()),
             OrEmptyMark(error.databaseText()), OrEmptyMark(error.text()));
}

std::optional<QSqlError> Probe(QSqlDatabase& database)
{
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("SELECT 1")))
        return std::nullopt;
    return query.lastError();
}

// Opens the connection when needed and checks that it answers; a probe that
// failed because the server dropped the connection gets one reconnect.
bool EnsureSqlConnectionReady(QSqlDatabase& database, QString& reason)
{
    if (!database.isValid()) {
        reason = QStringLiteral("connection handle is invalid");
        return false;
    }
    if (!database.isOpen() && !database.open()) {
        reason = QStringLiteral("connection is closed and reopen failed: ") + ErrorPieces(database.lastError());
        return false;
    }
    const std::optional<QSqlError> failure = Probe(database);
    if (!failure)
        return true;
    const QString text = failure->text().toLower();
    const bool lost = std::any_of(kLostConnectionPhrases.begin(), kLostConnectionPhrases.end(),
                                  [&](const QString& phrase) { return text.contains(phrase); });
    if (!lost) {
        reason = QStringLiteral("connection health check failed: ") + ErrorPieces(*failure);
        return false;
    }
    database.close();
    if (!database.open()) {
        reason = QStringLiteral("connection health check failed, reconnect attempted, reopen failed: ")
                 + ErrorPieces(database.lastError());
        return false;
    }
    if (const std::optional<QSqlError> again = Probe(database)) {
        reason = QStringLiteral("connection health check failed after reconnect: ") + ErrorPieces(*again);
        return false;
    }
    return true;
}

int PastDataDays(const QMap<QString, QVariant>& settings)
{
    return std::clamp(settings.value(QStringLiteral("AiReportPastDataDays"), 30).toInt(), 1, 365);
}

// One statement of a tag's reading: the conditions and the row limit that
// the current stage of paging needs.
struct PageStatement {
    enum class Cursor { None, After, Equal };
    Cursor cursor = Cursor::None;
    bool limited = false;
};

}  // namespace

QStringList SqlAiReportRunner::SelectedTags() const
{
    QSet<QString> selected;
    const QVariantList items = protocolData.customData.value(SqlAiReportSettings::kItems).toList();
    for (const QVariant& item : items) {
        const QVariantMap map = item.toMap();
        if (!map.value(QStringLiteral("enabled")).toBool())
            continue;
        const QString tag = map.value(QStringLiteral("tag")).toString().trimmed();
        if (!tag.isEmpty())
            selected.insert(tag);
    }
    if (selected.isEmpty()) {
        for (const QVariant& tag : protocolData.customData.value(SqlAiReportSettings::kTags).toList()) {
            const QString name = tag.toString().trimmed();
            if (!name.isEmpty())
                selected.insert(name);
        }
    }
    QStringList tags(selected.begin(), selected.end());
    std::sort(tags.begin(), tags.end());
    return tags;
}

bool SqlAiReportRunner::ExportBinaryDataset(const QString& path, QString& error) const
{
    BinaryDatasetWriter writer(path);
    return ExportRows(writer, error);
}

bool SqlAiReportRunner::ExportDataset(const QString& path, QString& error) const
{
    JsonDatasetWriter writer(path);
    return ExportRows(writer, error);
}

bool SqlAiReportRunner::ExportRows(DatasetWriter& writer, QString& error) const
{
    error.clear();
    if (!QSqlDatabase::contains(connectionName)) {
        error = QStringLiteral("AI report SQL dataset export failed because the SQL connection does not exist. "
                               "connectionName=%1 knownConnections=%2")
                    .arg(connectionName, QSqlDatabase::connectionNames().join(QStringLiteral(", ")));
        return false;
    }
    QSqlDatabase database = QSqlDatabase::database(connectionName);
    QString reason;
    if (!EnsureSqlConnectionReady(database, reason)) {
        error = QStringLiteral("AI report SQL dataset export failed because the SQL connection is not ready. "
                               "connectionName=%1 %2")
                    .arg(connectionName, reason);
        return false;
    }
    const QStringList tags = SelectedTags();
    if (tags.isEmpty()) {
        error = QStringLiteral("No tags were selected for AI report analysis.");
        return false;
    }
    const int days = PastDataDays(protocolData.customData);
    const QDateTime until = QDateTime::currentDateTimeUtc();
    const QDateTime since = until.addDays(-days);
    writer.SetWindowStart(since);
    if (!writer.Open(error))
        return false;

    LogManager* log = LogManager::Instance();
    const QString typeName = ProtocolTypeName();
    QStringList skipReasons;
    for (const QString& tag : tags) {
        if (IsCancelled()) {
            error = kCancelled;
            return false;
        }
        const QString table = SqlDatabaseSchemaUtils::NormalizeTagTableName(tag);
        const DatasetColumns columns = SqlDatabaseSchemaUtils::ResolveDatasetColumns(connectionName, database, table);
        const auto shown = [](const QString& column) { return column.isEmpty() ? QStringLiteral("<none>") : column; };
        LogStep(QStringLiteral("Resolved dataset columns for table '%1': timestamp='%2' value='%3' value_type='%4'.")
                    .arg(table, shown(columns.timestamp), shown(columns.value), shown(columns.valueType)));
        if (!protocolData.tags.contains(tag)) {
            const QString detail =
                QStringLiteral("tag=%1 table=%2 reason=The tag is selected in the AI report but is not saved on the SQL "
                               "protocol yet. Save the tag/link configuration before running the report.")
                    .arg(tag, table);
            skipReasons.append(detail);
            log->logError(protocolData.name, typeName,
                          QStringLiteral("AI report selected tag is not saved on the SQL protocol"),
                          QStringLiteral("AI_REPORT_TAG_NOT_SAVED"), detail);
            continue;
        }
        if (columns.value.isEmpty()) {
            const QString detail = QStringLiteral("tag=%1 table=%2 reason=Could not resolve a value column. The tag table "
                                                  "may not exist yet or does not contain a supported value column.")
                                       .arg(tag, table);
            skipReasons.append(detail);
            log->logError(protocolData.name, typeName,
                          QStringLiteral("AI report dataset export could not resolve tag table columns"),
                          QStringLiteral("AI_REPORT_TABLE_COLUMNS_UNAVAILABLE"), detail);
            continue;
        }
        writer.BeginTag(tag, table);
        QString tagError;
        if (ReadTagRows(database, table, columns, since, until, writer, tagError)) {
            if (!writer.EndTag(error))
                return false;
            continue;
        }
        writer.DiscardTag();
        if (IsCancelled()) {
            error = kCancelled;
            return false;
        }
        skipReasons.append(tagError);
    }
    // Told to stop while it read the last tag.
    if (IsCancelled()) {
        error = kCancelled;
        return false;
    }
    if (writer.totalSamples == 0) {
        error = skipReasons.isEmpty()
                    ? QStringLiteral("No numeric samples were found for selected tags.")
                    : QStringLiteral("No numeric samples were found for selected tags. %1")
                          .arg(skipReasons.mid(0, kQuotedSkipReasons).join(QStringLiteral(" | ")));
        return false;
    }
    LogStep(QStringLiteral("Exported %1 numeric samples from %2 tag(s).").arg(writer.totalSamples).arg(tags.size()));
    const QJsonObject header{{QStringLiteral("protocol"), protocolData.name},
                             {QStringLiteral("generatedAtUtc"), SqlAiReportSettings::UtcText(QDateTime::currentDateTimeUtc())},
                             {QStringLiteral("pastDataDays"), days},
                             {QStringLiteral("frequency"),
                              protocolData.customData.value(QStringLiteral("AiReportFrequency"), QStringLiteral("Daily"))
                                  .toString()}};
    return writer.Finish(header, error);
}

bool SqlAiReportRunner::ReadTagRows(const QSqlDatabase& database, const QString& table, const DatasetColumns& columns,
                                    const QDateTime& since, const QDateTime& until, DatasetWriter& writer,
                                    QString& error) const
{
    using SqlDatabaseSchemaUtils::EscapeIdentifier;
    const QString escapedTable = EscapeIdentifier(connectionName, table, QSqlDriver::TableName);
    const QString escapedTimestamp =
        columns.timestamp.isEmpty() ? QString() : EscapeIdentifier(connectionName, columns.timestamp, QSqlDriver::FieldName);
    const QString escapedValue = EscapeIdentifier(connectionName, columns.value, QSqlDriver::FieldName);
    const bool hasTimestamp = !columns.timestamp.isEmpty();
    const bool hasType = !columns.valueType.isEmpty();
    const QString escapedType =
        hasType ? EscapeIdentifier(connectionName, columns.valueType, QSqlDriver::FieldName) : QString();
    const SqlDatabaseSchemaUtils::RowLimitSql limit = SqlDatabaseSchemaUtils::BuildRowLimit(database, kPageSize);
    // The system's own tables keep their times as ISO text, which compares
    // correctly only with ISO text.
    const bool textTimes = columns.timestamp.trimmed().toLower() == QLatin1String("timestamp_utc");
    const qint64 untilMs = until.toMSecsSinceEpoch();
    const bool postgres = SqlDatabaseSchemaUtils::IsPostgreSql(database);

    const auto statementFor = [&](const PageStatement& page) {
        QStringList conditions;
        if (hasTimestamp)
            conditions << QStringLiteral("%1 >= :since_utc AND %1 <= :until_utc").arg(escapedTimestamp);
        if (page.cursor == PageStatement::Cursor::After)
            conditions << QStringLiteral("%1 > :cursor").arg(escapedTimestamp);
        if (page.cursor == PageStatement::Cursor::Equal)
            conditions << QStringLiteral("%1 = :cursor").arg(escapedTimestamp);
        QString sql = QStringLiteral("SELECT %1%2 AS dataset_timestamp, %3 AS dataset_value%4 FROM %5")
                          .arg(page.limited ? limit.prefix : QString(),
                               hasTimestamp ? escapedTimestamp : QStringLiteral("NULL"), escapedValue,
                               hasType ? QStringLiteral(", %1 AS dataset_type").arg(escapedType) : QString(),
                               escapedTable);
        if (!conditions.isEmpty())
            sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        if (hasTimestamp)
            sql += QStringLiteral(" ORDER BY %1 ASC%2").arg(escapedTimestamp, page.limited ? limit.suffix : QString());
        return sql;
    };
    // The type column holds one spelling for nearly every row, so the last
    // answer is kept rather than lowering and hashing the text of each row.
    std::optional<QString> lastType;
    bool lastTypeNumeric = false;
    const auto numericType = [&](const QVariant& type) {
        const QString text = type.toString();
        if (!lastType || text != *lastType) {
            lastType = text;
            lastTypeNumeric = kNumericTypes.contains(text.toLower());
        }
        return lastTypeNumeric;
    };
    const auto passRow = [&](const QVariant& timestamp, const QVariant& value, const QVariant& type) {
        if (hasType && !numericType(type))
            return;
        if (hasTimestamp && DatasetTimestampMs(timestamp, 0) > untilMs)
            return;
        if (const std::optional<double> number = DatasetNumber(value))
            writer.AddRow(timestamp, *number);
    };

    QVariant cursor;
    // Rows of a limited page are passed on as they are read, except those
    // sharing the latest timestamp: a full page may have cut that timestamp's
    // rows short, so they are held until a later one shows up and, when the
    // page ends full, read again by the next page.
    QList<FetchedRow> held;
    qsizetype pageRows = 0;
    const auto hold = [&](QVariant&& timestamp, QVariant&& value, QVariant&& type) {
        ++pageRows;
        if (!held.isEmpty() && held.constFirst().timestamp != timestamp) {
            for (const FetchedRow& row : std::as_const(held))
                passRow(row.timestamp, row.value, row.type);
            cursor = held.constFirst().timestamp;
            held.clear();
        }
        held.append(FetchedRow{std::move(timestamp), std::move(value), std::move(type)});
    };
    // Runs one statement; a limited page goes through hold, any other is
    // streamed through the row filter as it is read.
    const auto run = [&](const PageStatement& page) {
        QSqlQuery query(database);
        // A limited page on PostgreSQL is taken whole: its driver hands a
        // forward-only result over one row at a time, each in a result object
        // of its own. Statements without a limit stay forward-only.
        query.setForwardOnly(!(page.limited && postgres));
        const bool ok = query.prepare(statementFor(page)) && [&] {
            if (hasTimestamp) {
                query.bindValue(QStringLiteral(":since_utc"),
                                textTimes ? QVariant(SqlAiReportSettings::UtcText(since)) : QVariant(since));
                query.bindValue(QStringLiteral(":until_utc"),
                                textTimes ? QVariant(SqlAiReportSettings::UtcText(until)) : QVariant(until));
            }
            if (page.cursor != PageStatement::Cursor::None)
                query.bindValue(QStringLiteral(":cursor"), cursor);
            return query.exec();
        }();
        if (!ok) {
            const QSqlError failure = query.lastError();
            error = QStringLiteral("table=%1 error=%2").arg(table, failure.text());
            LogManager::Instance()->logError(protocolData.name, ProtocolTypeName(),
                                             QStringLiteral("Failed to query tag values for isolation forest dataset"),
                                             failure.nativeErrorCode(), error);
            return false;
        }
        while (query.next()) {
            QVariant type = hasType ? query.value(2) : QVariant();
            if (page.limited)
                hold(query.value(0), query.value(1), std::move(type));
            else
                passRow(query.value(0), query.value(1), type);
        }
        return true;
    };

    if (!hasTimestamp)
        return !IsCancelled() && run(PageStatement{});

    PageStatement page{PageStatement::Cursor::None, true};
    for (;;) {
        if (IsCancelled())
            return false;
        QElapsedTimer stopwatch;
        stopwatch.start();
        pageRows = 0;
        if (!run(page))
            return false;
        const bool full = pageRows >= kPageSize;
        if (!full) {
            for (const FetchedRow& row : std::as_const(held))
                passRow(row.timestamp, row.value, row.type);
            return true;
        }
        if (pageRows == held.size()) {
            // Every row of the page shares one timestamp: more rows of it
            // may lie beyond the page, so all of them are read at once
            // before the cursor moves past it.
            cursor = held.constFirst().timestamp;
            if (!run(PageStatement{PageStatement::Cursor::Equal, false}))
                return false;
        }
        held.clear();
        if (stopwatch.elapsed() > kSlowPageMs) {
            LogStep(QStringLiteral("Table '%1' pages slowly (no usable index on '%2'); reading the rest in one query.")
                        .arg(table, columns.timestamp));
            return !IsCancelled() && run(PageStatement{PageStatement::Cursor::After, false});
        }
        QThread::msleep(kPagePauseMs);
        page = PageStatement{PageStatement::Cursor::After, true};
    }
}

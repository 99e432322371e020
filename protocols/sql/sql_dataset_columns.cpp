// Which columns of a tag table the dataset export reads. The system's own
// tables have timestamp_utc, value and value_type; other tables that follow
// common naming are accepted too.
#include "sql_schema_utils.h"

#include <QSqlQuery>

namespace SqlDatabaseSchemaUtils {

namespace {

const QStringList kTimestampCandidates{"timestamp_utc", "timestamp", "ts", "created_at", "datetime", "time"};
const QStringList kValueCandidates{"value", "val", "reading", "measurement", "data"};
const QStringList kValueTypeCandidates{"value_type", "type", "data_type"};

}  // namespace

QHash<QString, QString> BuildColumnNameMap(const QSqlRecord& record)
{
    QHash<QString, QString> columns;
    for (int i = 0; i < record.count(); ++i) {
        const QString name = record.fieldName(i).trimmed();
        if (!name.isEmpty())
            columns.insert(name.toLower(), name);
    }
    return columns;
}

QString ResolveColumnName(const QHash<QString, QString>& columns, const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        const auto found = columns.constFind(candidate.trimmed().toLower());
        if (found != columns.constEnd())
            return found.value();
    }
    return {};
}

DatasetColumns ResolveDatasetColumns(const QString& connection_name, const QSqlDatabase& database,
                                     const QString& table)
{
    QSqlRecord record = database.record(table);
    if (record.isEmpty()) {
        QSqlQuery probe(database);
        if (probe.exec(QStringLiteral("SELECT * FROM %1 LIMIT 0")
                           .arg(EscapeIdentifier(connection_name, table, QSqlDriver::TableName))))
            record = probe.record();
    }
    if (record.isEmpty())
        return {};
    const QHash<QString, QString> columns = BuildColumnNameMap(record);
    DatasetColumns found{ResolveColumnName(columns, kTimestampCandidates), ResolveColumnName(columns, kValueCandidates),
                         ResolveColumnName(columns, kValueTypeCandidates)};
    if (found.value.isEmpty()) {
        // Any column besides the timestamp and type columns holds the value.
        for (int i = 0; i < record.count(); ++i) {
            const QString name = record.fieldName(i).trimmed();
            const QString lower = name.toLower();
            if (!name.isEmpty() && lower != found.timestamp.toLower() && lower != found.valueType.toLower()) {
                found.value = name;
                break;
            }
        }
    }
    return found;
}

}  // namespace SqlDatabaseSchemaUtils

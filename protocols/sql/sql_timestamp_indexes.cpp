#include "sql_timestamp_indexes.h"

#include "sql_schema_utils.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kIndexSuffix = QStringLiteral("_timestamp_utc_idx");

}  // namespace

QString SqlTimestampIndexes::IndexName(const QString& table)
{
    return SqlDatabaseSchemaUtils::NormalizeTagTableName(table + kIndexSuffix);
}

bool SqlTimestampIndexes::Ensure(const QString& connection_name, const QString& table, const SqlErrorReporter& report)
{
    if (attempted.contains(table) || !QSqlDatabase::contains(connection_name))
        return true;
    attempted.insert(table);
    due.remove(table);
    const QString index = IndexName(table);
    const auto escape = [&](const QString& name) {
        return SqlDatabaseSchemaUtils::EscapeIdentifier(connection_name, name, QSqlDriver::TableName);
    };
    const QSqlDatabase database = QSqlDatabase::database(connection_name, false);
    QSqlQuery create(database);
    if (create.exec(QStringLiteral("CREATE INDEX %1 ON %2 (timestamp_utc)").arg(escape(index), escape(table))))
        return true;
    const QSqlError error = create.lastError();
    const QString text = error.text().toLower();
    if (text.contains(QLatin1String("already exists")) || text.contains(QLatin1String("duplicate"))
        || text.contains(QLatin1String("exists")))
        return false;
    failed.insert(table);
    report(QStringLiteral("Failed to create SQL dashboard-history timestamp index"),
           QStringLiteral("table=%1 index=%2 error=%3")
               .arg(table, index,
                    SqlDatabaseSchemaUtils::FailureReason(database, error, QStringLiteral("creating the index"))),
           error.nativeErrorCode());
    return false;
}

void SqlTimestampIndexes::Attempted(const QString& table)
{
    attempted.insert(table);
    due.remove(table);
}

void SqlTimestampIndexes::Later(const QString& table)
{
    if (!attempted.contains(table))
        due.insert(table);
}

void SqlTimestampIndexes::Reconnected()
{
    attempted.subtract(failed);
    due.unite(failed);
    failed.clear();
}

QString SqlTimestampIndexes::TakeDue()
{
    const auto first = due.begin();
    const QString table = *first;
    due.erase(first);
    return table;
}

void SqlTimestampIndexes::Postpone()
{
    failed.unite(due);
    due.clear();
}

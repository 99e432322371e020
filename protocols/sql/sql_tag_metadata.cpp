// Running statistics per tag table in "tag_metadata": the cheap ones on
// every numeric value, median and deviation in a batch every minute.
#include "sql_database_client.h"

#include "sql_schema_utils.h"
#include "sql_value_types.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString kMetadataTable = QStringLiteral("tag_metadata");
const QString kDoubleType = QStringLiteral("DOUBLE");
const QString kCreateMetadata = QStringLiteral(
    "CREATE TABLE %1 (tag_table VARCHAR(255) PRIMARY KEY,sample_count BIGINT NOT NULL DEFAULT 0,"
    "sum_value DOUBLE NOT NULL DEFAULT 0,sum_squares DOUBLE NOT NULL DEFAULT 0,max_value DOUBLE,"
    "min_value DOUBLE,average_value DOUBLE,median_value DOUBLE,standard_deviation DOUBLE,"
    "updated_at_utc VARCHAR(64) NOT NULL,heavy_stats_updated_at_utc VARCHAR(64))");
const QString kUpdateCheap = QStringLiteral(
    "UPDATE %1 SET sample_count = :sample_count, sum_value = :sum_value, sum_squares = :sum_squares, "
    "max_value = :max_value, min_value = :min_value, average_value = :average_value, "
    "updated_at_utc = :updated_at_utc WHERE tag_table = :tag_table");
const QString kInsertSeed = QStringLiteral(
    "INSERT INTO %1 (tag_table, sample_count, sum_value, sum_squares, max_value, min_value, average_value, "
    "median_value, standard_deviation, updated_at_utc, heavy_stats_updated_at_utc) VALUES (:tag_table, "
    ":sample_count, :sum_value, :sum_squares, :max_value, :min_value, :average_value, :median_value, "
    ":standard_deviation, :updated_at_utc, :heavy_stats_updated_at_utc)");
const QString kUpdateHeavy = QStringLiteral(
    "UPDATE %1 SET median_value = :median_value, standard_deviation = :standard_deviation, "
    "heavy_stats_updated_at_utc = :heavy_stats_updated_at_utc WHERE tag_table = :tag_table");

// Columns that an older "tag_metadata" may lack, with the type they get
// when added; DOUBLE stands for the database's own double type.
struct MetadataColumn {
    QLatin1String name;
    QLatin1String addedType;
};
const MetadataColumn kMetadataColumns[] = {
    {QLatin1String("sample_count"), QLatin1String("BIGINT NOT NULL DEFAULT 0")},
    {QLatin1String("sum_value"), QLatin1String("DOUBLE NOT NULL DEFAULT 0")},
    {QLatin1String("sum_squares"), QLatin1String("DOUBLE NOT NULL DEFAULT 0")},
    {QLatin1String("max_value"), QLatin1String("DOUBLE")},
    {QLatin1String("min_value"), QLatin1String("DOUBLE")},
    {QLatin1String("average_value"), QLatin1String("DOUBLE")},
    {QLatin1String("median_value"), QLatin1String("DOUBLE")},
    {QLatin1String("standard_deviation"), QLatin1String("DOUBLE")},
    {QLatin1String("updated_at_utc"), QLatin1String("VARCHAR(64) NOT NULL DEFAULT ''")},
    {QLatin1String("heavy_stats_updated_at_utc"), QLatin1String("VARCHAR(64)")},
};

QString NowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QVariant NullableDouble(std::optional<double> value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

QString TableDetails(const QString& table, const QSqlError& error)
{
    return QStringLiteral("table=%1 error=%2").arg(table, error.text());
}

bool HasColumn(const QSqlRecord& record, QLatin1String name)
{
    for (int i = 0; i < record.count(); ++i) {
        if (record.fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool SqlDatabaseClient::EnsureMetadataTableSchema()
{
    if (!HasConnection())
        return false;
    const QSqlDatabase database = Database();
    const QString escaped = Escape(kMetadataTable);
    QString lookupError;
    const std::optional<bool> exists = SqlDatabaseSchemaUtils::TableExists(database, kMetadataTable, &lookupError);
    if (!exists) {
        ReportError(QStringLiteral("Failed to create SQL tag metadata table"),
                    QStringLiteral("table=%1 error=%2").arg(kMetadataTable, lookupError), QString());
        return false;
    }
    if (*exists)
        return AddMissingMetadataColumns(escaped);
    QSqlQuery create(database);
    if (!create.exec(kCreateMetadata.arg(escaped).replace(kDoubleType, SqlDatabaseSchemaUtils::DoubleTypeName(database)))) {
        ReportError(QStringLiteral("Failed to create SQL tag metadata table"),
                    TableDetails(kMetadataTable, create.lastError()), create.lastError().nativeErrorCode());
        return false;
    }
    return true;
}

bool SqlDatabaseClient::AddMissingMetadataColumns(const QString& escaped_table)
{
    const QSqlDatabase database = Database();
    QSqlRecord record = database.record(kMetadataTable);
    if (record.isEmpty()) {
        QSqlQuery probe(database);
        if (probe.exec(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(escaped_table)))
            record = probe.record();
    }
    for (const MetadataColumn& column : kMetadataColumns) {
        if (HasColumn(record, column.name))
            continue;
        const QString type = QString(column.addedType).replace(kDoubleType, SqlDatabaseSchemaUtils::DoubleTypeName(database));
        const QString name =
            SqlDatabaseSchemaUtils::EscapeIdentifier(connectionName, column.name, QSqlDriver::FieldName);
        QSqlQuery alter(database);
        if (!alter.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(escaped_table, name, type))) {
            ReportError(QStringLiteral("Failed to alter SQL tag metadata table"),
                        QStringLiteral("column=%1 error=%2").arg(column.name, alter.lastError().text()),
                        alter.lastError().nativeErrorCode());
            return false;
        }
    }
    return true;
}

bool SqlDatabaseClient::EnsureIncrementalMetadataSeeded(const QString& table)
{
    if (!HasConnection() || !EnsureMetadataTableSchema())
        return false;
    QSqlQuery read(Database());
    read.prepare(QStringLiteral("SELECT sample_count FROM %1 WHERE tag_table = :tag_table").arg(Escape(kMetadataTable)));
    read.bindValue(QStringLiteral(":tag_table"), table);
    if (!read.exec()) {
        ReportError(QStringLiteral("Failed to read existing SQL tag metadata row"), TableDetails(table, read.lastError()),
                    read.lastError().nativeErrorCode());
        return false;
    }
    const bool rowExists = read.next();
    if (rowExists && read.value(0).toLongLong() > 0)
        return true;

    const std::optional<QList<double>> values =
        ReadNumericValues(table, QStringLiteral("Failed to read numeric values for metadata"));
    if (!values)
        return false;
    double sum = 0.0;
    double squares = 0.0;
    std::optional<double> minimum;
    std::optional<double> maximum;
    for (const double value : *values) {
        sum += value;
        squares += value * value;
        if (!minimum || *minimum > value)
            minimum = value;
        if (!maximum || *maximum < value)
            maximum = value;
    }
    const QSqlError error =
        WriteCheapStatistics(rowExists ? kUpdateCheap : kInsertSeed, table, values->size(), sum, squares, maximum, minimum);
    if (error.isValid()) {
        ReportError(QStringLiteral("Failed to seed SQL tag metadata row"), TableDetails(table, error),
                    error.nativeErrorCode());
        return false;
    }
    return true;
}

QSqlError SqlDatabaseClient::WriteCheapStatistics(const QString& statement, const QString& table, qint64 count,
                                                  double sum, double sum_squares, std::optional<double> maximum,
                                                  std::optional<double> minimum)
{
    QSqlQuery write(Database());
    write.prepare(statement.arg(Escape(kMetadataTable)));
    const std::optional<double> average = count > 0 ? std::optional<double>(sum / count) : std::nullopt;
    write.bindValue(QStringLiteral(":tag_table"), table);
    write.bindValue(QStringLiteral(":sample_count"), count);
    write.bindValue(QStringLiteral(":sum_value"), sum);
    write.bindValue(QStringLiteral(":sum_squares"), sum_squares);
    write.bindValue(QStringLiteral(":max_value"), NullableDouble(count > 0 ? maximum : std::nullopt));
    write.bindValue(QStringLiteral(":min_value"), NullableDouble(count > 0 ? minimum : std::nullopt));
    write.bindValue(QStringLiteral(":average_value"), NullableDouble(average));
    write.bindValue(QStringLiteral(":updated_at_utc"), NowUtc());
    if (statement == kInsertSeed) {
        write.bindValue(QStringLiteral(":median_value"), NullableDouble(std::nullopt));
        write.bindValue(QStringLiteral(":standard_deviation"), NullableDouble(std::nullopt));
        write.bindValue(QStringLiteral(":heavy_stats_updated_at_utc"), QVariant(QMetaType::fromType<QString>()));
    }
    return write.exec() ? QSqlError() : write.lastError();
}

bool SqlDatabaseClient::UpdateTagMetadataIncremental(const QString& table, double value)
{
    if (!HasConnection())
        return false;
    QSqlQuery read(Database());
    read.prepare(QStringLiteral("SELECT sample_count, sum_value, sum_squares, max_value, min_value FROM %1 "
                                "WHERE tag_table = :tag_table")
                     .arg(Escape(kMetadataTable)));
    read.bindValue(QStringLiteral(":tag_table"), table);
    if (!read.exec()) {
        ReportError(QStringLiteral("Failed to load SQL tag metadata row for incremental update"),
                    TableDetails(table, read.lastError()), read.lastError().nativeErrorCode());
        return false;
    }
    if (!read.next()) {
        ReportError(QStringLiteral("Missing SQL tag metadata row for incremental update"), QString(),
                    QStringLiteral("table=%1").arg(table));
        return false;
    }
    const qint64 count = read.value(0).toLongLong();
    const double sum = read.value(1).toDouble();
    const double squares = read.value(2).toDouble();
    double maximum = value;
    double minimum = value;
    if (count >= 1 && !read.value(3).isNull() && !read.value(4).isNull()) {
        maximum = std::max(read.value(3).toDouble(), value);
        minimum = std::min(read.value(4).toDouble(), value);
    }
    const QSqlError error = WriteCheapStatistics(kUpdateCheap, table, std::max<qint64>(count, 0) + 1, sum + value,
                                                 squares + value * value, maximum, minimum);
    if (error.isValid()) {
        ReportError(QStringLiteral("Failed to apply SQL tag metadata incremental update"), TableDetails(table, error),
                    error.nativeErrorCode());
        return false;
    }
    return true;
}

void SqlDatabaseClient::ScheduleHeavyTagStatisticsRefresh(const QString& table)
{
    if (table.trimmed().isEmpty())
        return;
    pendingHeavyTables.insert(table);
    if (!heavyStatisticsTimer->isActive())
        heavyStatisticsTimer->start();
}

void SqlDatabaseClient::FlushPendingHeavyTagStatistics()
{
    if (pendingHeavyTables.isEmpty())
        return;
    if (!databaseConnected || !HasConnection()) {
        pendingHeavyTables.clear();
        return;
    }
    const QSet<QString> tables = std::exchange(pendingHeavyTables, {});
    for (const QString& table : tables) {
        if (!RefreshHeavyTagStatistics(table))
            ReportError(QStringLiteral("Failed to flush heavy SQL tag metadata refresh"), QString(),
                        QStringLiteral("table=%1").arg(table));
    }
}

bool SqlDatabaseClient::RefreshHeavyTagStatistics(const QString& table)
{
    if (!EnsureIncrementalMetadataSeeded(table))
        return false;
    std::optional<QList<double>> values =
        ReadNumericValues(table, QStringLiteral("Failed to read numeric values for heavy SQL metadata refresh"));
    if (!values)
        return false;
    std::optional<double> median;
    std::optional<double> deviation;
    if (!values->isEmpty()) {
        std::sort(values->begin(), values->end());
        const qsizetype n = values->size();
        median = n % 2 == 1 ? values->at(n / 2) : (values->at(n / 2 - 1) + values->at(n / 2)) / 2.0;
        double sum = 0.0;
        for (const double value : *values)
            sum += value;
        const double mean = sum / n;
        double squares = 0.0;
        for (const double value : *values)
            squares += (value - mean) * (value - mean);
        deviation = std::sqrt(squares / n);
    }
    QSqlQuery write(Database());
    write.prepare(kUpdateHeavy.arg(Escape(kMetadataTable)));
    write.bindValue(QStringLiteral(":median_value"), NullableDouble(median));
    write.bindValue(QStringLiteral(":standard_deviation"), NullableDouble(deviation));
    write.bindValue(QStringLiteral(":heavy_stats_updated_at_utc"), NowUtc());
    write.bindValue(QStringLiteral(":tag_table"), table);
    if (!write.exec()) {
        ReportError(QStringLiteral("Failed to update heavy SQL tag metadata"), TableDetails(table, write.lastError()),
                    write.lastError().nativeErrorCode());
        return false;
    }
    return true;
}

std::optional<QList<double>> SqlDatabaseClient::ReadNumericValues(const QString& table, const QString& failure_message)
{
    QSqlQuery scan(Database());
    scan.setForwardOnly(true);
    scan.prepare(QStringLiteral("SELECT value FROM %1 WHERE value_type = :integer_type OR value_type = :float_type")
                     .arg(Escape(table)));
    scan.bindValue(QStringLiteral(":integer_type"), SqlValueTypes::kInteger);
    scan.bindValue(QStringLiteral(":float_type"), SqlValueTypes::kFloat);
    if (!scan.exec()) {
        ReportError(failure_message, TableDetails(table, scan.lastError()), scan.lastError().nativeErrorCode());
        return std::nullopt;
    }
    QList<double> values;
    while (scan.next()) {
        if (const std::optional<double> value = SqlValueTypes::ParseNumber(scan.value(0).toString()))
            values.append(*value);
    }
    return values;
}

// Running statistics per tag table in "tag_metadata": the cheap ones on
// every numeric value, median and deviation in a batch every minute.
#include "sql_history_writer.h"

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

constexpr std::chrono::milliseconds kHeavyStatisticsInterval{60000};

// Tables per statement when many rows of "tag_metadata" are read or written.
constexpr qsizetype kStatisticsChunk = 500;
const QString kCheapColumns = QStringLiteral(
    "tag_table, sample_count, sum_value, sum_squares, max_value, min_value, average_value, updated_at_utc");
const QString kUpsertPostgres = QStringLiteral("INSERT INTO %1 (") + kCheapColumns + QStringLiteral(
    ") VALUES %2 ON CONFLICT (tag_table) DO UPDATE SET sample_count = EXCLUDED.sample_count, sum_value = "
    "EXCLUDED.sum_value, sum_squares = EXCLUDED.sum_squares, max_value = EXCLUDED.max_value, min_value = "
    "EXCLUDED.min_value, average_value = EXCLUDED.average_value, updated_at_utc = EXCLUDED.updated_at_utc");
const QString kUpsertMySql = QStringLiteral("INSERT INTO %1 (") + kCheapColumns + QStringLiteral(
    ") VALUES %2 ON DUPLICATE KEY UPDATE sample_count = VALUES(sample_count), sum_value = VALUES(sum_value), "
    "sum_squares = VALUES(sum_squares), max_value = VALUES(max_value), min_value = VALUES(min_value), "
    "average_value = VALUES(average_value), updated_at_utc = VALUES(updated_at_utc)");
const QString kSavepoint = QStringLiteral("SAVEPOINT kv_statistics");
const QString kRollbackToSavepoint = QStringLiteral("ROLLBACK TO SAVEPOINT kv_statistics");

// A double as an SQL literal that reads back as the same double: 17
// significant digits in exponent form. PostgreSQL spells the values no
// number literal holds as quoted words; MySQL stores none of them, and the
// statement fails as a bound value would.
QString DoubleLiteral(bool postgres, std::optional<double> value)
{
    if (!value)
        return QStringLiteral("NULL");
    if (std::isnan(*value))
        return postgres ? QStringLiteral("'NaN'") : QStringLiteral("NULL");
    if (std::isinf(*value))
        return postgres ? (*value > 0 ? QStringLiteral("'Infinity'") : QStringLiteral("'-Infinity'"))
                        : QStringLiteral("NULL");
    return QString::number(*value, 'e', 16);
}

QString NowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QVariant NullableDouble(std::optional<double> value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

QString TableDetails(const QString& table, const QSqlDatabase& database, const QSqlError& error, const QString& doing)
{
    return QStringLiteral("table=%1 error=%2").arg(table, SqlDatabaseSchemaUtils::FailureReason(database, error, doing));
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

bool SqlHistoryWriter::EnsureMetadataTableSchema()
{
    if (metadataSchemaReady)
        return true;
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
    if (*exists) {
        metadataSchemaReady = AddMissingMetadataColumns(escaped);
        return metadataSchemaReady;
    }
    QSqlQuery create(database);
    if (!create.exec(kCreateMetadata.arg(escaped).replace(kDoubleType, SqlDatabaseSchemaUtils::DoubleTypeName(database)))) {
        // Another writer of the same database may have made it meanwhile.
        if (SqlDatabaseSchemaUtils::TableExists(database, kMetadataTable, nullptr).value_or(false)) {
            metadataSchemaReady = AddMissingMetadataColumns(escaped);
            return metadataSchemaReady;
        }
        ReportError(QStringLiteral("Failed to create SQL tag metadata table"),
                    TableDetails(kMetadataTable, database, create.lastError(), QStringLiteral("creating the table")), create.lastError().nativeErrorCode());
        return false;
    }
    metadataSchemaReady = true;
    return true;
}

bool SqlHistoryWriter::AddMissingMetadataColumns(const QString& escaped_table)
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
        // A column another writer added meanwhile counts as added.
        if (!alter.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(escaped_table, name, type)) &&
            !HasColumn(database.record(kMetadataTable), column.name)) {
            ReportError(QStringLiteral("Failed to alter SQL tag metadata table"),
                        QStringLiteral("column=%1 error=%2")
                            .arg(column.name, SqlDatabaseSchemaUtils::FailureReason(database, alter.lastError(),
                                                                                    QStringLiteral("adding the column"))),
                        alter.lastError().nativeErrorCode());
            return false;
        }
    }
    return true;
}

bool SqlHistoryWriter::EnsureIncrementalMetadataSeeded(const QString& table)
{
    if (!HasConnection() || !EnsureMetadataTableSchema())
        return false;
    QSqlQuery read(Database());
    read.prepare(QStringLiteral("SELECT sample_count FROM %1 WHERE tag_table = :tag_table").arg(Escape(kMetadataTable)));
    read.bindValue(QStringLiteral(":tag_table"), table);
    if (!read.exec()) {
        ReportError(QStringLiteral("Failed to read existing SQL tag metadata row"), TableDetails(table, Database(), read.lastError(), QStringLiteral("reading the statistics")),
                    read.lastError().nativeErrorCode());
        return false;
    }
    const bool rowExists = read.next();
    if (rowExists && read.value(0).toLongLong() > 0)
        return true;
    const std::optional<SqlRunningStatistics> figures = SeedRunningStatistics(table, rowExists);
    if (!figures)
        return false;
    const QSqlError error = WriteRunningStatisticsRow(table, *figures);
    if (error.isValid()) {
        ReportError(QStringLiteral("Failed to seed SQL tag metadata row"), TableDetails(table, Database(), error, QStringLiteral("writing the statistics")),
                    error.nativeErrorCode());
        return false;
    }
    return true;
}

std::optional<SqlRunningStatistics> SqlHistoryWriter::SeedRunningStatistics(const QString& table, bool row_exists)
{
    const std::optional<QList<double>> values =
        ReadNumericValues(table, QStringLiteral("Failed to read numeric values for metadata"));
    if (!values)
        return std::nullopt;
    SqlRunningStatistics figures;
    figures.rowExists = row_exists;
    for (const double value : *values)
        figures.Add(value);
    return figures;
}

QHash<QString, SqlRunningStatistics> SqlHistoryWriter::LoadRunningStatistics(const QStringList& tables)
{
    QHash<QString, SqlRunningStatistics> loaded;
    if (tables.isEmpty())
        return loaded;
    if (!HasConnection() || !EnsureMetadataTableSchema()) {
        connectionInDoubt = true;
        return loaded;
    }
    const QSqlDatabase database = Database();
    QSet<QString> read;
    for (qsizetype first = 0; first < tables.size(); first += kStatisticsChunk) {
        const QStringList chunk = tables.mid(first, kStatisticsChunk);
        QStringList names;
        for (const QString& table : chunk)
            names << SqlDatabaseSchemaUtils::TextLiteral(database, table);
        // Prepared, so that MySQL and MariaDB hand the doubles over in
        // binary, exactly as stored.
        QSqlQuery query(database);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT tag_table, sample_count, sum_value, sum_squares, max_value, min_value "
                                     "FROM %1 WHERE tag_table IN (%2)")
                          .arg(Escape(kMetadataTable), names.join(QLatin1Char(','))));
        // A statement that fails puts the connection in doubt: the tables
        // not read are left out, and the caller reads them again on a
        // connection known to work.
        if (!query.exec()) {
            ReportError(QStringLiteral("Failed to read existing SQL tag metadata row"),
                        QStringLiteral("tables=%1 (%2) error=%3")
                            .arg(chunk.size())
                            .arg(NamedTables(chunk),
                                 SqlDatabaseSchemaUtils::FailureReason(database, query.lastError(),
                                                                       QStringLiteral("reading the statistics"))),
                        query.lastError().nativeErrorCode(), chunk);
            connectionInDoubt = true;
            break;
        }
        read.unite(QSet<QString>(chunk.cbegin(), chunk.cend()));
        while (query.next()) {
            SqlRunningStatistics figures;
            figures.rowExists = true;
            figures.count = query.value(1).toLongLong();
            figures.sum = query.value(2).toDouble();
            figures.squares = query.value(3).toDouble();
            if (!query.value(4).isNull())
                figures.maximum = query.value(4).toDouble();
            if (!query.value(5).isNull())
                figures.minimum = query.value(5).toDouble();
            loaded.insert(query.value(0).toString(), figures);
        }
    }
    // MySQL and MariaDB match names without regard to case; only the rows
    // of exactly these tables count.
    for (auto it = loaded.begin(); it != loaded.end();)
        it = read.contains(it.key()) ? std::next(it) : loaded.erase(it);
    for (const QString& table : tables) {
        if (!read.contains(table))
            continue;
        const auto it = loaded.constFind(table);
        // Figures that may not match the rows are counted from them afresh.
        const bool inDoubt = statisticsInDoubt.contains(table);
        if (!inDoubt && it != loaded.constEnd() && it->count > 0)
            continue;
        if (!inDoubt && emptyTables.remove(table)) {
            SqlRunningStatistics none;
            none.rowExists = it != loaded.constEnd();
            loaded.insert(table, none);
            continue;
        }
        const std::optional<SqlRunningStatistics> seeded =
            connectionInDoubt ? std::nullopt : SeedRunningStatistics(table, it != loaded.constEnd());
        if (seeded) {
            loaded.insert(table, *seeded);
            continue;
        }
        loaded.remove(table);
        connectionInDoubt = true;
    }
    return loaded;
}

void SqlHistoryWriter::RepairStatistics()
{
    if (statisticsInDoubt.isEmpty())
        return;
    const QHash<QString, SqlRunningStatistics> recounted =
        LoadRunningStatistics(QStringList(statisticsInDoubt.cbegin(), statisticsInDoubt.cend()));
    if (recounted.isEmpty())
        return;
    QSqlDatabase database = Database();
    QSqlError lost;
    QSet<QString> failed;
    if (!database.transaction()) {
        connectionInDoubt = true;
        return;
    }
    failed = WriteRunningStatistics(recounted, lost);
    if (lost.isValid() || !database.commit()) {
        database.rollback();
        connectionInDoubt = true;
        return;
    }
    for (auto it = recounted.cbegin(); it != recounted.cend(); ++it) {
        if (!failed.contains(it.key()))
            statisticsInDoubt.remove(it.key());
    }
}

QSet<QString> SqlHistoryWriter::WriteRunningStatistics(const QHash<QString, SqlRunningStatistics>& statistics,
                                                       QSqlError& lost)
{
    QSet<QString> failed;
    const QSqlDatabase database = Database();
    const bool postgres = SqlDatabaseSchemaUtils::IsPostgreSql(database);
    // One statement for many rows where the database has an upsert; a
    // chunk that fails is written row by row, so one bad row fails alone.
    const bool upsert = postgres || SqlDatabaseSchemaUtils::IsMySqlFamily(database);
    // A deadlock undid the transaction; a lost connection took it along.
    // Either way nothing more may be written in its name.
    const auto transactionGone = [&lost](const QSqlError& error) {
        if (!SqlDatabaseSchemaUtils::IsDeadlock(error) && !SqlDatabaseSchemaUtils::IsConnectionLost(error))
            return false;
        lost = error;
        return true;
    };
    // A savepoint that cannot be set or returned to means the same, where
    // the error does not say so (PostgreSQL's client names no code for a
    // connection it lost).
    const auto savepoint = [&](const QString& statement) {
        if (!upsert)
            return true;
        QSqlQuery query(database);
        if (query.exec(statement))
            return true;
        lost = query.lastError().isValid()
            ? query.lastError()
            : QSqlError(QString(), Reason(query.lastError(), QStringLiteral("writing the statistics")),
                        QSqlError::TransactionError);
        return false;
    };
    // In key order, so that writers of disjoint rows take the index's locks
    // in one order.
    QStringList tables = statistics.keys();
    tables.sort();
    const QString now = NowUtc();
    for (qsizetype first = 0; first < tables.size(); first += kStatisticsChunk) {
        const QStringList chunk = tables.mid(first, kStatisticsChunk);
        if (upsert) {
            QStringList rows;
            for (const QString& table : chunk) {
                const SqlRunningStatistics& figures = statistics[table];
                rows << QStringLiteral("(%1,%2,%3,%4,%5,%6,%7,%8)")
                            .arg(SqlDatabaseSchemaUtils::TextLiteral(database, table), QString::number(figures.count),
                                 DoubleLiteral(postgres, figures.sum), DoubleLiteral(postgres, figures.squares),
                                 DoubleLiteral(postgres, figures.maximum), DoubleLiteral(postgres, figures.minimum),
                                 DoubleLiteral(postgres, figures.Average()),
                                 SqlDatabaseSchemaUtils::TextLiteral(database, now));
            }
            if (!savepoint(kSavepoint))
                return failed;
            QSqlQuery write(database);
            if (write.exec((postgres ? kUpsertPostgres : kUpsertMySql)
                               .arg(Escape(kMetadataTable), rows.join(QLatin1Char(',')))))
                continue;
            if (transactionGone(write.lastError()) || !savepoint(kRollbackToSavepoint))
                return failed;
        }
        for (const QString& table : chunk) {
            if (!savepoint(kSavepoint))
                return failed;
            const QSqlError error = WriteRunningStatisticsRow(table, statistics[table]);
            if (!error.isValid())
                continue;
            if (transactionGone(error) || !savepoint(kRollbackToSavepoint))
                return failed;
            ReportError(QStringLiteral("Failed to apply SQL tag metadata incremental update"),
                        TableDetails(table, database, error, QStringLiteral("writing the statistics")),
                        error.nativeErrorCode());
            failed.insert(table);
        }
    }
    return failed;
}

QSqlError SqlHistoryWriter::WriteRunningStatisticsRow(const QString& table, const SqlRunningStatistics& figures)
{
    QSqlQuery write(Database());
    const QString& statement = figures.rowExists ? kUpdateCheap : kInsertSeed;
    write.prepare(statement.arg(Escape(kMetadataTable)));
    write.bindValue(QStringLiteral(":tag_table"), table);
    write.bindValue(QStringLiteral(":sample_count"), figures.count);
    write.bindValue(QStringLiteral(":sum_value"), figures.sum);
    write.bindValue(QStringLiteral(":sum_squares"), figures.squares);
    write.bindValue(QStringLiteral(":max_value"), NullableDouble(figures.count > 0 ? figures.maximum : std::nullopt));
    write.bindValue(QStringLiteral(":min_value"), NullableDouble(figures.count > 0 ? figures.minimum : std::nullopt));
    write.bindValue(QStringLiteral(":average_value"), NullableDouble(figures.Average()));
    write.bindValue(QStringLiteral(":updated_at_utc"), NowUtc());
    if (!figures.rowExists) {
        write.bindValue(QStringLiteral(":median_value"), NullableDouble(std::nullopt));
        write.bindValue(QStringLiteral(":standard_deviation"), NullableDouble(std::nullopt));
        write.bindValue(QStringLiteral(":heavy_stats_updated_at_utc"), QVariant(QMetaType::fromType<QString>()));
    }
    return write.exec() ? QSqlError() : write.lastError();
}

void SqlHistoryWriter::ScheduleHeavyTagStatisticsRefresh(const QString& table)
{
    if (table.trimmed().isEmpty())
        return;
    // The refresh comes a minute after the first write since the last one
    // was due, however many writes follow.
    if (pendingHeavyTables.isEmpty())
        heavyDue = Clock::now() + kHeavyStatisticsInterval;
    pendingHeavyTables.insert(table);
}

void SqlHistoryWriter::RefreshDueHeavyTagStatistics()
{
    if (dueHeavyTables.isEmpty()) {
        const QSet<QString> due = std::exchange(pendingHeavyTables, {});
        dueHeavyTables = QStringList(due.cbegin(), due.cend());
    }
    // Refreshes due while the server cannot be reached are dropped, as
    // after a disconnect: the rows' next values schedule them again.
    QSqlError unreachable;
    if (!HasConnection() || !ReopenLostConnection(unreachable)) {
        dueHeavyTables.remove(0, std::min(dueHeavyTables.size(), kTablesPerTransaction));
        return;
    }
    QSqlDatabase database = Database();
    // Many refreshes a transaction: one flush to disk for them instead of
    // one each, where the database keeps a failed step to itself.
    const bool grouping = SqlDatabaseSchemaUtils::IsPostgreSql(database) || SqlDatabaseSchemaUtils::IsMySqlFamily(database);
    const bool grouped = grouping && database.transaction();
    QStringList refreshed;
    // Values that arrive end the group after the table at hand: they wait
    // for one table's refresh, not a group's.
    for (qsizetype done = 0; done < kTablesPerTransaction && !dueHeavyTables.isEmpty() && (done == 0 || backlog == 0);
         ++done) {
        const QString table = dueHeavyTables.takeFirst();
        if (SqlDatabaseSchemaUtils::Guarded(Database(), grouped, [&] { return RefreshHeavyTagStatistics(table); })) {
            refreshed << table;
            continue;
        }
        // The step that failed told why. Like any statement that fails, it
        // leaves the connection in doubt: the rest wait until it has been
        // checked.
        connectionInDoubt = true;
        break;
    }
    if (grouped && !database.commit() && !refreshed.isEmpty()) {
        const QSqlError error = database.lastError();
        ReportError(QStringLiteral("Failed to flush heavy SQL tag metadata refresh"),
                    QStringLiteral("tables=%1 (%2) error=%3")
                        .arg(refreshed.size())
                        .arg(NamedTables(refreshed), Reason(error, QStringLiteral("committing the refresh"))),
                    error.nativeErrorCode(), refreshed);
    }
}

bool SqlHistoryWriter::RefreshHeavyTagStatistics(const QString& table)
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
        ReportError(QStringLiteral("Failed to update heavy SQL tag metadata"), TableDetails(table, Database(), write.lastError(), QStringLiteral("writing the median and deviation")),
                    write.lastError().nativeErrorCode());
        return false;
    }
    return true;
}

std::optional<QList<double>> SqlHistoryWriter::ReadNumericValues(const QString& table, const QString& failure_message)
{
    QSqlQuery scan(Database());
    scan.setForwardOnly(true);
    // A table made by someone else may lack the columns: the prepare's own
    // error names them, where running the unprepared statement would tell
    // of the driver's empty EXECUTE instead.
    const bool prepared =
        scan.prepare(QStringLiteral("SELECT value FROM %1 WHERE value_type = :integer_type OR value_type = :float_type")
                         .arg(Escape(table)));
    scan.bindValue(QStringLiteral(":integer_type"), SqlValueTypes::kInteger);
    scan.bindValue(QStringLiteral(":float_type"), SqlValueTypes::kFloat);
    if (!prepared || !scan.exec()) {
        ReportError(failure_message, TableDetails(table, Database(), scan.lastError(), QStringLiteral("reading the values")), scan.lastError().nativeErrorCode());
        return std::nullopt;
    }
    QList<double> values;
    while (scan.next()) {
        if (const std::optional<double> value = SqlValueTypes::ParseNumber(scan.value(0).toString()))
            values.append(*value);
    }
    return values;
}

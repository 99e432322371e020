// The per-tag value tables: taking a value for the writers, giving the tags
// the values it stored, creating a tag's table, and the type of a value.
#include "sql_database_client.h"

#include "sql_schema_utils.h"
#include "sql_value_types.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

namespace {

const QString kCreateTable = QStringLiteral(
    "CREATE TABLE %1 (sender_protocol VARCHAR(255) NOT NULL,sender_tag VARCHAR(255) NOT NULL,"
    "timestamp_utc VARCHAR(64) NOT NULL,value VARCHAR(2048) NOT NULL,value_type VARCHAR(64) NOT NULL%2)%3");
// Memory of the values taken and not yet stored: they wait, packed, while
// the tables of a plant's thousands of tags are made at connect and while
// the server is slow or hangs. At a few dozen bytes a value, 256 MiB hold
// minutes of a plant of 20,000 values a second, so a slow start costs
// nothing; past the bound a value is dropped and counted, so that a frozen
// server costs a bounded amount of memory.
constexpr qsizetype kMaxPendingBytes = qsizetype(256) << 20;
// Connections that make the tables of the configured tags at once, and the
// fewest tables that are worth a connection of their own: a server makes a
// table with a few flushes to disk, so thousands of tags are ready in
// seconds only when many are made at a time. They are open only while the
// tables are made, within the hundred or so a server accepts by default.
constexpr qsizetype kTableMakers = 16;
constexpr qsizetype kTablesPerMaker = 50;
// Tables a maker makes in one transaction where DDL is transactional: each
// holds four locks (table, index and the table's overflow storage with its
// index) until the commit, and PostgreSQL has 64 a connection by default.
constexpr qsizetype kTablesPerMakerTransaction = 10;
// The part of a stop's time, in percent, that the makers go on for.
constexpr int kTableMakingStopPercent = 30;
// Values dropped are logged with their count at most this often.
constexpr qint64 kDroppedReportIntervalMs = 1000;

}  // namespace

void SqlDatabaseClient::WriteToTag(QString tag, QString value)
{
    if (!databaseConnected || !writers)
        return;
    if (!flushQueued) {
        flushQueued = true;
        // Queued behind the publishes already waiting, so that the whole
        // turn goes to the writers at once.
        QMetaObject::invokeMethod(this, [this] { FlushPendingValues(); }, Qt::QueuedConnection);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (pendingBytes + writers->BacklogBytes() >= kMaxPendingBytes) {
        dropped.Add(tag, now);
        return;
    }
    const QString type = DetectValueType(value);
    pendingValues.append({tag, SqlDatabaseSchemaUtils::NormalizeTagTableName(tag), lastPublishSender, now, value, type,
                          SqlValueTypes::IsNumeric(type) ? SqlValueTypes::ParseNumber(value) : std::nullopt});
    pendingBytes += SqlPendingValues::PackedSize(pendingValues.constLast());
    // The framework compares the next publish with the tag's value, as if
    // this one were stored already; once the writers answer, the tag gets
    // back its committed value and then each value that was stored, in
    // order.
    const auto it = protocolData.tags.find(tag);
    if (it != protocolData.tags.end()) {
        UnconfirmedTag& unconfirmed = unconfirmedTags[tag];
        if (unconfirmed.values++ == 0) {
            unconfirmed.committed = it->value;
            unconfirmed.sinceMs = now;
        }
        unconfirmed.latest = value;
        unconfirmed.latestMs = now;
        it->value = value;
    }
}

void SqlDatabaseClient::PublishNotTaken(const QString& holder, const QString& value, qint64 came_ms)
{
    Q_UNUSED(value);
    // Reported a while after the first, with the others that came meanwhile.
    if (notTaken.IsEmpty())
        QTimer::singleShot(static_cast<int>(kDroppedReportIntervalMs), this, [this] { ReportValuesNotTaken(); });
    notTaken.Add(holder, came_ms);
}

void SqlDatabaseClient::ReportValuesNotTaken()
{
    if (notTaken.IsEmpty())
        return;
    ReportError(QStringLiteral("SQL history values not stored while the protocol is disconnected"), notTaken.Details(),
                QString());
    notTaken.Clear();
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
    if (!dropped.IsEmpty() && (!droppedReported.isValid() || droppedReported.elapsed() >= kDroppedReportIntervalMs))
        ReportDroppedValues();
    pendingBytes = 0;
    if (!pendingValues.isEmpty() && writers)
        writers->Enqueue(std::exchange(pendingValues, {}));
}

void SqlDatabaseClient::ReportDroppedValues()
{
    const QString details = dropped.Details();
    ReportError(QStringLiteral("Dropped SQL history values past the pending bound"),
                QStringLiteral("%1 bound=%2MiB").arg(details).arg(kMaxPendingBytes >> 20), QString());
    const qint64 total = protocolData.customData.value(kHistoryDroppedValuesKey).toLongLong() + dropped.Values();
    protocolData.SetCustomProtocolData(kHistoryDroppedValuesKey, total);
    protocolData.SetCustomProtocolData(kHistoryLastDropKey, details);
    dropped.Clear();
    droppedReported.start();
}

void SqlDatabaseClient::CountOutcomeUnknown(qint64 values)
{
    const qint64 total = protocolData.customData.value(kHistoryOutcomeUnknownValuesKey).toLongLong() + values;
    protocolData.SetCustomProtocolData(kHistoryOutcomeUnknownValuesKey, total);
}

void SqlDatabaseClient::TakeStoredValues(bool announce)
{
    if (!writers)
        return;
    QSet<QString> touched;
    qint64 unknown = 0;
    for (const SqlHistoryWriter::Outcome& outcome : writers->TakeOutcomes()) {
        for (const SqlHistoryWriter::Value& value : outcome.values) {
            // Logged by the writer with the commit that went unanswered.
            if (outcome.unknownTables.contains(value.table))
                ++unknown;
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
    if (unknown > 0)
        CountOutcomeUnknown(unknown);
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

void SqlDatabaseClient::TakeRetiredValues(const SqlRetiringWriters::Ending& ending)
{
    if (ending.outcomeUnknown > 0)
        CountOutcomeUnknown(ending.outcomeUnknown);
    for (const SqlHistoryWriter::Outcome& outcome : ending.outcomes) {
        for (const SqlHistoryWriter::Value& value : outcome.values) {
            const auto tag = protocolData.tags.find(value.tag);
            if (!outcome.storedTables.contains(value.table) || tag == protocolData.tags.end())
                continue;
            // A tag with values taken since shows the latest of them until
            // they are answered, and then the value last committed.
            const auto unconfirmed = unconfirmedTags.find(value.tag);
            if (unconfirmed != unconfirmedTags.end()) {
                unconfirmed->committed = value.value;
                continue;
            }
            lastPublishSender = value.sender;
            ReceivedData(value.value, *tag);
        }
    }
}

namespace {

// Makes the table; on MySQL and MariaDB with its timestamp index inline
// (indexed true), since there every DDL statement costs the server its own
// flushes to disk and a plant's thousands of tables are made at connect.
bool CreateTagTable(const QString& connection_name, const QString& table, QSqlError& error, bool& indexed)
{
    const QSqlDatabase database = QSqlDatabase::database(connection_name, false);
    const auto escape = [&](const QString& name) {
        return SqlDatabaseSchemaUtils::EscapeIdentifier(connection_name, name, QSqlDriver::TableName);
    };
    indexed = SqlDatabaseSchemaUtils::IsMySqlFamily(database);
    const QString index =
        indexed ? QStringLiteral(",INDEX %1 (timestamp_utc)").arg(escape(SqlTimestampIndexes::IndexName(table)))
                : QString();
    // MariaDB keeps a table's optimizer statistics in tables of its own by
    // default, written when the table is made and again each time a tenth
    // of its rows changed: for thousands of tag tables that grow by the
    // second, a steady stream of extra transactions. Figures kept in memory
    // serve a tag table's one index as well.
    const QString options = indexed ? QStringLiteral(" STATS_PERSISTENT=0") : QString();
    QSqlQuery create(database);
    if (create.exec(kCreateTable.arg(escape(table), index, options)))
        return true;
    error = create.lastError();
    return false;
}

}  // namespace

bool SqlHistoryWriter::CreateLogTable(const QString& table, qsizetype values)
{
    QSqlError error;
    bool indexed = false;
    if (CreateTagTable(connectionName, table, error, indexed)) {
        if (indexed)
            indexes.Attempted(table);
        // No rows to count for its statistics.
        emptyTables.insert(table);
        return true;
    }
    ReportUnstored(QStringLiteral("Failed to create SQL tag table"),
                   QStringLiteral("table=%1 error=%2 %3 values=%4").arg(table, Reason(error, QStringLiteral("creating the table")), DatabaseDetail())
                       .arg(values),
                   error.nativeErrorCode(), values);
    return false;
}

void SqlHistoryWriter::StartTableMakers(const QStringList& tables, qsizetype writers)
{
    const std::optional<QSet<QString>> existing = SqlDatabaseSchemaUtils::ExistingTables(Database(), nullptr);
    if (!existing)
        return;
    QStringList work;
    QSet<QString> listed;
    for (const QString& table : tables) {
        if (!knownTables.contains(table) && !listed.contains(table)) {
            listed.insert(table);
            work << table;
        }
    }
    if (work.isEmpty())
        return;
    {
        std::lock_guard guard(lock);
        awaitedTables = listed;
        makersRunning = true;
    }
    makers = std::thread([this, work, existing = *existing, writers] {
        PrepareTables(work, existing, writers);
        std::lock_guard guard(lock);
        // What is still awaited could not be made now: its values go on to
        // be stored, and their tables are made, or their failure logged,
        // with them.
        awaitedTables.clear();
        makersRunning = false;
        wake.notify_one();
    });
}

void SqlHistoryWriter::TakeMadeTables()
{
    for (const QString& table : std::exchange(madeTables, {})) {
        knownTables.insert(table);
        indexes.Attempted(table);
    }
    for (const QString& table : std::exchange(createdTables, {}))
        emptyTables.insert(table);
}

void SqlHistoryWriter::PrepareTables(const QStringList& work, const QSet<QString>& existing, qsizetype writers)
{
    // Writers started together share the makers, so that the connections
    // at connect stay as many as for one.
    const qsizetype share = std::max<qsizetype>(1, kTableMakers / std::max<qsizetype>(writers, 1));
    const int count = static_cast<int>(std::min<qsizetype>(share, (work.size() + kTablesPerMaker - 1) / kTablesPerMaker));
    std::atomic<qsizetype> next{0};
    // A group made is handed to the writer at once, so that its values are
    // stored while the other tables are still being made.
    const auto handOver = [&](const QStringList& made, const QStringList& created) {
        std::lock_guard guard(lock);
        madeTables += made;
        createdTables += created;
        for (const QString& table : made)
            awaitedTables.remove(table);
        wake.notify_one();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, name = QStringLiteral("%1_maker_%2").arg(connectionName).arg(i)] {
            {
                QSqlDatabase database = QSqlDatabase::cloneDatabase(connectionName, name);
                SqlTimestampIndexes ownIndexes;
                // PostgreSQL makes tables and their indexes in transactions
                // of many, one flush to disk for a group instead of two for
                // each table; a savepoint around each statement keeps one
                // that fails from undoing the others. The tables of a group
                // that does not commit are left to their first value.
                const bool grouping = SqlDatabaseSchemaUtils::IsPostgreSql(database);
                bool grouped = false;
                QStringList groupMade;
                QStringList groupCreated;
                const auto endGroup = [&] {
                    if (!grouped || database.commit())
                        handOver(groupMade, groupCreated);
                    else
                        database.rollback();
                    groupMade.clear();
                    groupCreated.clear();
                    grouped = false;
                };
                const auto guarded = [&](const std::function<bool()>& run) {
                    return SqlDatabaseSchemaUtils::Guarded(database, grouped, run);
                };
                // A stop leaves the makers a third of its time; the values
                // of the tables not made by then are logged as not stored.
                for (qsizetype at = database.open() ? next++ : work.size();
                     at < work.size() && !StopTimeUsed(kTableMakingStopPercent); at = next++) {
                    if (grouping && !grouped)
                        grouped = database.transaction();
                    const QString& table = work[at];
                    QSqlError error;
                    bool indexed = false;
                    const bool exists = existing.contains(table);
                    // A table that cannot be made now is made, or its
                    // failure logged, with its first value.
                    if (!exists && !guarded([&] { return CreateTagTable(name, table, error, indexed); }))
                        continue;
                    if (!indexed)
                        guarded([&] { return ownIndexes.Ensure(name, table, report); });
                    groupMade << table;
                    if (!exists)
                        groupCreated << table;
                    if (groupMade.size() >= kTablesPerMakerTransaction)
                        endGroup();
                }
                endGroup();
            }
            QSqlDatabase::removeDatabase(name);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

QString SqlDatabaseClient::DetectValueType(const QString& value) const
{
    return SqlValueTypes::Detect(value);
}

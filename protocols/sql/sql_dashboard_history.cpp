// Dashboard history: a tag's stored numeric values over a time range,
// reduced to a bounded number of points that keep each interval's extremes.
#include "sql_database_client.h"

#include "dataset_number.h"
#include "dataset_timestamp.h"
#include "future_handoff_lock.h"
#include "sql_schema_utils.h"
#include "sql_value_types.h"

#include <QDateTime>
#include <QSqlError>
#include <QPromise>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int kMinimumPoints = 4;
constexpr int kSmallBudgetRowLimit = 10000;
constexpr int kSmallBudgetBelow = 40;
constexpr int kRowsPerPoint = 256;
constexpr int kMaximumRowLimit = 250000;
// 9999-12-31T23:59:59.999Z, the last time the stored text form can hold. Qt
// writes no ISO text for a later year, and the null text it gives instead
// would be bound as NULL and match no row at all.
constexpr qint64 kLastTextTimeMs = 253402300799999;
constexpr qsizetype kStoredTimeLength = 24;

// The lowest and the highest point seen in one interval of the range.
struct HistoryBucket {
    bool used = false;
    DashboardHistoryPoint minimum;
    DashboardHistoryPoint maximum;
};

DashboardHistoryResult Failure(const QString& code, const QString& message)
{
    DashboardHistoryResult result;
    result.errorCode = code;
    result.errorMessage = message;
    return result;
}

void AppendDistinctHistoryPoint(QList<DashboardHistoryPoint>& points, const DashboardHistoryPoint& point)
{
    if (!points.isEmpty() && points.last().timestampMs == point.timestampMs && points.last().value == point.value)
        return;
    points.append(point);
}

// The time of a stored timestamp_utc text. The form the driver writes
// (2024-05-01T12:00:00.123Z) is read without Qt's general parser, which
// costs more than the rest of a row; any other text goes through it.
std::optional<qint64> StoredTimeMs(const QVariant& stored)
{
    const QString text = stored.toString();
    if (text.size() == kStoredTimeLength && text.at(19) == QLatin1Char('.') && text.at(23) == QLatin1Char('Z')) {
        const qint64 ms = DatasetTimestampMs(stored, -1);
        if (ms >= 0)
            return ms;
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? std::optional<qint64>(time.toMSecsSinceEpoch()) : std::nullopt;
}

int RowLimit(int max_points)
{
    if (max_points < kSmallBudgetBelow)
        return kSmallBudgetRowLimit;
    return static_cast<int>(std::min<qint64>(qint64(kRowsPerPoint) * max_points, kMaximumRowLimit));
}

// Reduces points arriving in any order over [from, to]: all of them while
// there are at most max_points, else the earliest, each bucket's extremes in
// time order, and the latest. Among equal values the earlier point is the
// extreme, as it would be in a read sorted by time; the read is not sorted,
// since sorting every row of a dense range costs the server more than the
// whole reduction.
class HistoryReduction {
public:
    HistoryReduction(qint64 from, qint64 to, int max_points)
        : from(from), span(double(to - from)), maxPoints(max_points),
          buckets(std::max(1, (max_points - 2) / 2))
    {
        raw.reserve(max_points);
    }

    void Add(const DashboardHistoryPoint& point)
    {
        if (count == 0 || point.timestampMs < first.timestampMs)
            first = point;
        if (count == 0 || point.timestampMs >= last.timestampMs)
            last = point;
        if (rawMode) {
            if (count < maxPoints) {
                raw.append(point);
            } else {
                raw.clear();
                raw.squeeze();
                rawMode = false;
            }
        }
        const double position = double(point.timestampMs - from) / span * double(buckets.size());
        const qsizetype index = std::clamp<qsizetype>(qsizetype(std::trunc(position)), 0, buckets.size() - 1);
        HistoryBucket& bucket = buckets[index];
        const auto earlier = [&](const DashboardHistoryPoint& kept) { return point.timestampMs < kept.timestampMs; };
        if (!bucket.used) {
            bucket = {true, point, point};
        } else {
            if (point.value < bucket.minimum.value || (point.value == bucket.minimum.value && earlier(bucket.minimum)))
                bucket.minimum = point;
            if (point.value > bucket.maximum.value || (point.value == bucket.maximum.value && earlier(bucket.maximum)))
                bucket.maximum = point;
        }
        ++count;
    }

    QList<DashboardHistoryPoint> Points() const
    {
        if (rawMode) {
            QList<DashboardHistoryPoint> points = raw;
            std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
                return a.timestampMs < b.timestampMs;
            });
            return points;
        }
        QList<DashboardHistoryPoint> points;
        AppendDistinctHistoryPoint(points, first);
        for (const HistoryBucket& bucket : buckets) {
            if (!bucket.used)
                continue;
            const bool maximumFirst = bucket.maximum.timestampMs < bucket.minimum.timestampMs;
            AppendDistinctHistoryPoint(points, maximumFirst ? bucket.maximum : bucket.minimum);
            AppendDistinctHistoryPoint(points, maximumFirst ? bucket.minimum : bucket.maximum);
        }
        AppendDistinctHistoryPoint(points, last);
        return points;
    }

private:
    const qint64 from;
    const double span;
    const int maxPoints;
    QList<HistoryBucket> buckets;
    QList<DashboardHistoryPoint> raw;
    DashboardHistoryPoint first;
    DashboardHistoryPoint last;
    bool rawMode = true;
    qint64 count = 0;
};

// The tag table's stored values over the range, reduced; on the reader's
// connection.
DashboardHistoryResult QueryStoredHistory(const QString& connection, SqlTimestampIndexes& indexes,
                                          const SqlErrorReporter& report, const QString& table, long long start_ms,
                                          long long end_ms, int max_points)
{
    const QSqlDatabase database = QSqlDatabase::database(connection, false);
    QString lookupError;
    const std::optional<bool> exists = SqlDatabaseSchemaUtils::TableExists(database, table, &lookupError);
    if (!exists)
        return Failure(QStringLiteral("DATABASE_QUERY_FAILED"), lookupError);
    if (!*exists)
        return {};
    indexes.Ensure(connection, table, report);

    const int rowLimit = RowLimit(max_points);
    const SqlDatabaseSchemaUtils::RowLimitSql limit = SqlDatabaseSchemaUtils::BuildRowLimit(database, rowLimit + 1);
    QSqlQuery query(database);
    // The PostgreSQL driver hands a forward-only result over one row at a
    // time, each in a result object of its own; the whole result at once is
    // quicker, and the row limit bounds it. MariaDB's driver buffers the
    // result either way.
    query.setForwardOnly(!SqlDatabaseSchemaUtils::IsPostgreSql(database));
    // The prepare's own error names what the table lacks.
    const bool prepared =
        query.prepare(QStringLiteral("SELECT %1timestamp_utc, value FROM %2 WHERE timestamp_utc >= :from_utc AND "
                                     "timestamp_utc <= :to_utc AND (value_type = :integer_type OR value_type = "
                                     ":float_type)%3")
                          .arg(limit.prefix,
                               SqlDatabaseSchemaUtils::EscapeIdentifier(connection, table, QSqlDriver::TableName),
                               limit.suffix));
    const auto utcText = [](long long ms) {
        return QDateTime::fromMSecsSinceEpoch(std::min<long long>(ms, kLastTextTimeMs), Qt::UTC)
            .toString(Qt::ISODateWithMs);
    };
    query.bindValue(QStringLiteral(":from_utc"), utcText(start_ms));
    query.bindValue(QStringLiteral(":to_utc"), utcText(end_ms));
    query.bindValue(QStringLiteral(":integer_type"), SqlValueTypes::kInteger);
    query.bindValue(QStringLiteral(":float_type"), SqlValueTypes::kFloat);
    if (!prepared || !query.exec())
        return Failure(QStringLiteral("DATABASE_QUERY_FAILED"), query.lastError().text());

    HistoryReduction reduction(start_ms, end_ms, max_points);
    int rows = 0;
    while (query.next()) {
        if (rows == rowLimit) {
            query.finish();
            return Failure(QStringLiteral("TOO_MANY_SAMPLES"),
                           SqlDatabaseClient::tr("The selected interval contains too many samples; choose a shorter range."));
        }
        ++rows;
        const std::optional<qint64> time = StoredTimeMs(query.value(0));
        bool ok = false;
        const double value = DecimalTextToDouble(query.value(1).toString(), &ok);
        if (time && ok && std::isfinite(value))
            reduction.Add({*time, value});
    }
    DashboardHistoryResult result;
    result.points = reduction.Points();
    return result;
}

}  // namespace

QFuture<DashboardHistoryResult> SqlDatabaseClient::QueryDashboardHistory(const QString& tag, long long start_ms,
                                                                         long long end_ms, int max_points)
{
    auto promise = Protocols::MakeHandoffPromise<DashboardHistoryResult>();
    QFuture<DashboardHistoryResult> future = promise->future();
    promise->start();
    const auto answer = [promise](const DashboardHistoryResult& result) {
        promise->addResult(result);
        Protocols::FinishHandoff(*promise);
    };
    // The request is checked on the protocol's thread, which owns the tags;
    // the database is read by the history reader.
    RunOnOwnThread<void>([this, answer, tag, start_ms, end_ms, max_points] {
        if (!databaseConnected || !HasConnection() || !historyReader)
            return answer(Failure(QStringLiteral("DATABASE_UNAVAILABLE"), tr("The selected database is not connected.")));
        if (!protocolData.tags.contains(tag))
            return answer(Failure(QStringLiteral("DATABASE_TAG_NOT_FOUND"),
                                  tr("The selected database tag no longer exists.")));
        if (start_ms < 0 || end_ms <= start_ms || max_points < kMinimumPoints)
            return answer(Failure(QStringLiteral("INVALID_HISTORY_REQUEST"),
                                  tr("The dashboard history request is invalid.")));
        historyReader->Submit([answer, report = ErrorReporter(), table = SqlDatabaseSchemaUtils::NormalizeTagTableName(tag),
                               start_ms, end_ms, max_points](const QString& connection, SqlTimestampIndexes& indexes) {
            if (connection.isEmpty())
                return answer(Failure(QStringLiteral("DATABASE_UNAVAILABLE"),
                                      SqlDatabaseClient::tr("The selected database is not connected.")));
            answer(QueryStoredHistory(connection, indexes, report, table, start_ms, end_ms, max_points));
        });
    });
    return future;
}

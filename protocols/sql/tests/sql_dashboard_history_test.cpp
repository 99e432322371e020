// Dashboard history read back from the tag tables of real PostgreSQL and
// MariaDB servers.
#include "sql_client_fixture.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

#include <limits>

namespace {

constexpr qint64 kBase = 1704067200000;  // 2024-01-01T00:00:00.000Z

struct Row {
    qint64 ms;
    QString value;
    QString type = "integer";
};

QString Time(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

class SqlHistory : public SqlClientTest {
protected:
    void SetUp() override
    {
        SqlClientTest::SetUp();
        ASSERT_TRUE(Create({"h", "empty"}));
        ASSERT_TRUE(Connect());
        ASSERT_EQ(statuses.last(), "Connected");
        // The first stored value makes the table; the rows of each case follow.
        Publish("h", "0");
        Run("DELETE FROM h");
    }

    // Writes rows into the tag's table through a connection of the test's own.
    void Insert(const QList<Row>& rows)
    {
        const QString name = QStringLiteral("history_loader");
        {
            const QMap<QString, QVariant> settings = server->Settings(database);
            QSqlDatabase db = QSqlDatabase::addDatabase(
                GetParam() == SqlTestServer::Kind::PostgreSql ? "QPSQL" : "QMARIADB", name);
            db.setHostName("127.0.0.1");
            db.setPort(server->Port());
            db.setDatabaseName(database);
            db.setUserName(SqlTestServer::kUser);
            db.setPassword(SqlTestServer::kPassword);
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            QVariantList times, values, types, empty;
            for (const Row& row : rows) {
                times << Time(row.ms);
                values << row.value;
                types << row.type;
                empty << QString("P");
            }
            db.transaction();
            QSqlQuery insert(db);
            insert.prepare("INSERT INTO h (sender_protocol, sender_tag, timestamp_utc, value, value_type) "
                           "VALUES (?, ?, ?, ?, ?)");
            insert.addBindValue(empty);
            insert.addBindValue(empty);
            insert.addBindValue(times);
            insert.addBindValue(values);
            insert.addBindValue(types);
            ASSERT_TRUE(insert.execBatch()) << insert.lastError().text().toStdString();
            ASSERT_TRUE(db.commit());
        }
        QSqlDatabase::removeDatabase(name);
    }

    // rows 0..count-1, one a second from kBase, value i.
    void InsertSeries(int count)
    {
        QList<Row> rows;
        for (int i = 0; i < count; ++i)
            rows.append({kBase + i * 1000LL, QString::number(i)});
        Insert(rows);
    }

    DashboardHistoryResult Query(const QString& tag, qint64 from, qint64 to, int max_points)
    {
        auto future = protocol->QueryDashboardHistory(tag, from, to, max_points);
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return future.isFinished(); }, 30000));
        EXPECT_EQ(future.resultCount(), 1);
        return future.result();
    }
};

using Points = QList<std::pair<qint64, double>>;

Points PointsOf(const DashboardHistoryResult& result)
{
    Points points;
    for (const DashboardHistoryPoint& point : result.points)
        points.append({point.timestampMs - kBase, point.value});
    return points;
}

TEST_P(SqlHistory, RequestsThatAreRefused)
{
    const struct {
        const char* label;
        QString tag;
        qint64 from;
        qint64 to;
        int maxPoints;
        QString code;
        QString message;
    } cases[] = {
        {"m = 3", "h", 0, 10, 3, "INVALID_HISTORY_REQUEST", "The dashboard history request is invalid."},
        {"start equals end", "h", 10, 10, 10, "INVALID_HISTORY_REQUEST", "The dashboard history request is invalid."},
        {"negative start", "h", -1, 10, 10, "INVALID_HISTORY_REQUEST", "The dashboard history request is invalid."},
        {"unknown tag", "nope", 0, 10, 10, "DATABASE_TAG_NOT_FOUND", "The selected database tag no longer exists."},
        {"unknown tag before a bad range", "nope", 10, 0, 1, "DATABASE_TAG_NOT_FOUND",
         "The selected database tag no longer exists."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DashboardHistoryResult result = Query(c.tag, c.from, c.to, c.maxPoints);
        EXPECT_EQ(result.errorCode, c.code);
        EXPECT_EQ(result.errorMessage, c.message);
        EXPECT_TRUE(result.points.isEmpty());
    }
    // A tag of the protocol to which nothing was written yet.
    const DashboardHistoryResult empty = Query("empty", 0, kBase * 2, 10);
    EXPECT_EQ(empty.errorCode, "");
    EXPECT_TRUE(empty.points.isEmpty());
    // Its table made by someone else, without the columns of history: the
    // error names what it lacks.
    RunAsUser("DROP TABLE empty; CREATE TABLE empty (other INT)");
    const DashboardHistoryResult foreign = Query("empty", 0, kBase * 2, 10);
    EXPECT_EQ(foreign.errorCode, "DATABASE_QUERY_FAILED");
    EXPECT_TRUE(foreign.errorMessage.contains("timestamp_utc")) << foreign.errorMessage.toStdString();

    protocol->Disconnect();
    const DashboardHistoryResult disconnected = Query("h", 0, 10, 10);
    EXPECT_EQ(disconnected.errorCode, "DATABASE_UNAVAILABLE");
    EXPECT_EQ(disconnected.errorMessage, "The selected database is not connected.");
}

TEST_P(SqlHistory, SmallRangesComeBackWholeAndDenseOnesReduced)
{
    // Values 5, 1, 9, 3, 4 a second apart; a string row and an unreadable
    // number in between are never answered.
    Insert({{kBase, "5"}, {kBase + 1000, "1"}, {kBase + 1500, "77", "string"}, {kBase + 2000, "9", "float"},
            {kBase + 2500, "x", "float"}, {kBase + 3000, "3"}, {kBase + 4000, "4"}, {kBase + 4500, "0"}, {kBase + 5000, "100"}});
    const struct {
        const char* label;
        qint64 from;
        qint64 to;
        int maxPoints;
        Points expected;
    } cases[] = {
        {"m valid rows come back as stored, both ends included", kBase, kBase + 4000, 5,
         {{0, 5}, {1000, 1}, {2000, 9}, {3000, 3}, {4000, 4}}},
        {"m + 1 valid rows: first, lowest and highest in time order, last", kBase, kBase + 4000, 4,
         {{0, 5}, {1000, 1}, {2000, 9}, {4000, 4}}},
        {"two buckets, the last point given once", kBase, kBase + 5000, 6,
         {{0, 5}, {1000, 1}, {2000, 9}, {4500, 0}, {5000, 100}}},
        {"inner range", kBase + 1000, kBase + 3000, 4, {{1000, 1}, {2000, 9}, {3000, 3}}},
        {"an end past the year 9999 reads to the last row", kBase + 3000, std::numeric_limits<qint64>::max(), 5,
         {{3000, 3}, {4000, 4}, {4500, 0}, {5000, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DashboardHistoryResult result = Query("h", c.from, c.to, c.maxPoints);
        EXPECT_EQ(result.errorCode, "") << result.errorMessage.toStdString();
        EXPECT_EQ(PointsOf(result), c.expected);
    }
}

TEST_P(SqlHistory, APointEqualToTheOneBeforeIsGivenOnce)
{
    // The first point is also its bucket's lowest, the last its highest.
    Insert({{kBase, "1"}, {kBase + 1000, "5"}, {kBase + 2000, "3"}, {kBase + 3000, "2"}, {kBase + 4000, "9"}});
    EXPECT_EQ(PointsOf(Query("h", kBase, kBase + 4000, 4)), (Points{{0, 1}, {4000, 9}}));
}

// Rows stored out of time order (a late batch, a clock put back) answer as
// if read in time order; among equal values the earlier point is the one
// kept.
TEST_P(SqlHistory, RowsStoredOutOfTimeOrderAnswerAsInTimeOrder)
{
    Insert({{kBase + 5000, "4"}, {kBase + 4000, "1"}, {kBase + 3000, "9"}, {kBase + 2500, "9"}, {kBase + 2000, "1"},
            {kBase + 1000, "9"}, {kBase, "5"}});
    const struct {
        const char* label;
        int maxPoints;
        Points expected;
    } cases[] = {
        {"whole", 7, {{0, 5}, {1000, 9}, {2000, 1}, {2500, 9}, {3000, 9}, {4000, 1}, {5000, 4}}},
        {"one bucket: the earliest lowest and highest", 4, {{0, 5}, {1000, 9}, {2000, 1}, {5000, 4}}},
        {"two buckets", 6, {{0, 5}, {1000, 9}, {2000, 1}, {2500, 9}, {4000, 1}, {5000, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DashboardHistoryResult result = Query("h", kBase, kBase + 5000, c.maxPoints);
        EXPECT_EQ(result.errorCode, "") << result.errorMessage.toStdString();
        EXPECT_EQ(PointsOf(result), c.expected);
    }
}

TEST_P(SqlHistory, RowLimitCountsEveryRowReadValidOrNot)
{
    // 10,241 rows, one a second; the last rows of the first 10,000 do not parse.
    QList<Row> rows;
    for (int i = 0; i < 10241; ++i)
        rows.append({kBase + i * 1000LL, i >= 9990 && i < 10000 ? QString("n/a") : QString::number(i % 50)});
    Insert(rows);
    const auto upTo = [](int count) { return kBase + (count - 1) * 1000LL; };
    const struct {
        const char* label;
        int rows;
        int maxPoints;
        bool tooMany;
    } cases[] = {
        {"m = 39: N = 10,000 rows", 10000, 39, false},
        {"m = 39: N + 1 rows", 10001, 39, true},
        {"m = 40: N = 10,240 rows", 10240, 40, false},
        {"m = 40: N + 1 rows", 10241, 40, true},
        {"m = 4: N + 1 rows", 10001, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DashboardHistoryResult result = Query("h", kBase, upTo(c.rows), c.maxPoints);
        if (c.tooMany) {
            EXPECT_EQ(result.errorCode, "TOO_MANY_SAMPLES");
            EXPECT_EQ(result.errorMessage,
                      "The selected interval contains too many samples; choose a shorter range.");
            EXPECT_TRUE(result.points.isEmpty());
            continue;
        }
        EXPECT_EQ(result.errorCode, "") << result.errorMessage.toStdString();
        ASSERT_FALSE(result.points.isEmpty());
        EXPECT_LE(result.points.size(), c.maxPoints);
        EXPECT_EQ(result.points.first().timestampMs, kBase);
        EXPECT_EQ(result.points.last().timestampMs, upTo(c.rows) - (c.rows == 10000 ? 10000 : 0));
        for (qsizetype i = 1; i < result.points.size(); ++i)
            EXPECT_LE(result.points[i - 1].timestampMs, result.points[i].timestampMs);
    }
}

SQL_ON_BOTH_SERVERS(SqlHistory);

}  // namespace

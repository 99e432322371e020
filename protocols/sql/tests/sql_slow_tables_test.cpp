// A plant's first connect to a server that makes tables slowly (a relay that
// holds every CREATE statement for a while, as a busy or distant server
// would), while the values of its 5,000 tags flow from the first second:
// every value waits for its table and is stored, none dropped, and the
// values of the tables made are stored while the others are still made.
#include "cutting_proxy.h"
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace {

constexpr int kTags = 5000;
// A round of values to every tag this often: 40,000 values a second.
constexpr int kRoundMs = 125;
// Values offered while the tables are made: more than the protocol once
// held while it made tables (400,000 values), so a bound that a slow start
// reaches shows here.
constexpr qint64 kOfferedWhileMaking = 450000;

using SqlSlowTables = SqlClientTest;

TEST_P(SqlSlowTables, FiveThousandTablesMadeSlowlyLoseNoValue)
{
    SqlTestServer own(GetParam());
    ASSERT_TRUE(StartOwnServer(own));
    CuttingProxy relay(own.Port());
    // Tens of seconds of tables over the protocol's sixteen table makers,
    // whatever the machine: PostgreSQL makes a table and its index with two
    // quick statements, MariaDB with one slow one of its own.
    const bool postgres = GetParam() == SqlTestServer::Kind::PostgreSql;
    relay.DelayStatements({"CREATE TABLE", "CREATE INDEX"}, postgres ? 25 : 5);
    QStringList tags;
    for (int i = 0; i < kTags; ++i)
        tags << QStringLiteral("t%1").arg(i);
    ASSERT_TRUE(Create(tags, {{QStringLiteral("Port"), relay.Port()}}));
    QThread thread;
    thread.start();
    protocol->MoveToThreadSlot(&thread);
    ASSERT_TRUE(Connect());

    const QString tablesMade =
        postgres ? QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public' AND "
                                  "tablename <> 'tag_metadata'")
                 : QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                                  "AND table_name <> 'tag_metadata'");
    // The statistics count every stored value in one row per table.
    const auto counted = [&] {
        return own.Run(database, QStringLiteral("SELECT COALESCE(SUM(sample_count), 0) FROM tag_metadata"))
            .toLongLong();
    };
    QElapsedTimer clock;
    clock.start();
    qint64 offered = 0;
    int madeWhenOffered = -1;
    qint64 storedWhileMaking = 0;
    qint64 nextCheckMs = 0;
    // Rounds go at their pace, catching up after a slow look at the server,
    // until the values offered are more than the old bound; the tables are
    // looked at until all of them are made.
    for (int round = 0, made = 0; made < kTags;) {
        ASSERT_LT(clock.elapsed(), 240000) << "tables made: " << made;
        while (offered < kOfferedWhileMaking && clock.elapsed() >= qint64(round) * kRoundMs) {
            QList<PublishRequest> batch;
            for (const QString& tag : std::as_const(tags))
                batch.append({tag, QString::number(round), QStringLiteral("PLC::src"), {}});
            protocol->PublishBatch(batch);
            offered += kTags;
            ++round;
        }
        if (offered >= kOfferedWhileMaking && madeWhenOffered < 0)
            madeWhenOffered = own.Run(database, tablesMade).toInt();
        if (clock.elapsed() >= nextCheckMs) {
            nextCheckMs = clock.elapsed() + 1000;
            made = own.Run(database, tablesMade).toInt();
            if (made < kTags)
                storedWhileMaking = std::max(storedWhileMaking, counted());
        }
        QThread::msleep(5);
    }
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return counted() >= offered; }, 240000)) << counted() << " of " << offered;
    protocol->Disconnect();
    protocol.release()->deleteLater();
    thread.quit();
    thread.wait();
    ASSERT_TRUE(WaitForStoppedWriters());

    EXPECT_LT(madeWhenOffered, kTags) << "the tables were made too fast to show a bound";
    EXPECT_GT(storedWhileMaking, 0) << "no value was stored before every table was made";
    EXPECT_EQ(counted(), offered);
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().mid(0, 5).join('\n').toStdString();
}

SQL_ON_BOTH_SERVERS(SqlSlowTables);

}  // namespace

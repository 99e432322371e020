// The history writer against a real server that hangs (SIGSTOP): the
// protocol's thread keeps answering, memory stays bounded, the values past
// the bound are logged as dropped with their count, tags and time range and
// counted in the protocol's status, and a stop ends in time with what it
// could not store logged.
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace {

// The resident memory of this process in bytes.
qint64 ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    return rss.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong() * 1024;
}

using SqlHistoryWriterTest = SqlClientTest;

TEST_P(SqlHistoryWriterTest, AFrozenServerStallsNeitherTheProtocolNorMemoryAndEveryValueIsAccountedFor)
{
    constexpr int kTags = 1000;
    constexpr int kTickMs = 10;
    constexpr int kPerTick = 200;  // 20,000 values a second
    constexpr int kFrozenSeconds = 60;
    SqlTestServer own(GetParam());
    QThread thread;
    const QStringList tags = CreateOnOwnServer(own, kTags, thread);
    ASSERT_FALSE(HasFailure());

    qint64 sent = 0;
    const auto publishFor = [&](int ms, qint64* slowest_answer_ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QList<PublishRequest> batch;
            for (int i = 0; i < kPerTick; ++i, ++sent)
                batch.append({tags[sent % kTags], QString::number(sent), QStringLiteral("PLC::src"), {}});
            protocol->PublishBatch(batch);
            // The protocol's thread answers while its server hangs.
            QElapsedTimer answer;
            answer.start();
            auto properties = protocol->GetProperties();
            EXPECT_TRUE(TestSupport::WaitUntil([&] { return properties.isFinished(); }, 10000));
            *slowest_answer_ms = std::max(*slowest_answer_ms, answer.elapsed());
            QThread::msleep(kTickMs);
        }
    };
    // Every table made, then the server hangs while the flow goes on.
    qint64 warmSlowest = 0;
    publishFor(3000, &warmSlowest);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return own.Run(database, "SELECT COUNT(*) FROM t999").toInt() > 0; }, 60000));
    const qint64 before = ResidentBytes();
    own.Freeze(true);
    qint64 slowest = 0;
    qint64 peak = before;
    for (int second = 0; second < kFrozenSeconds; ++second) {
        publishFor(1000, &slowest);
        peak = std::max(peak, ResidentBytes());
    }
    EXPECT_LT(slowest, 1000) << "the protocol's thread waited for the frozen server";
    EXPECT_LT(peak - before, 100LL * 1024 * 1024) << "resident memory grew by " << (peak - before) / 1024 / 1024 << " MB";
    // A minute of a plant's values waits packed, within the pending bound:
    // nothing is dropped.
    EXPECT_EQ(LoggedValues({"Dropped SQL history values past the pending bound"}), 0);
    EXPECT_EQ(Properties().customData.value(SqlDatabaseClient::kHistoryDroppedValuesKey).toLongLong(), 0);

    // A stop with the server still frozen ends in time and logs what it
    // could not store.
    QElapsedTimer stop;
    stop.start();
    auto disconnected = protocol->Disconnect();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return disconnected.isFinished(); }, 20000));
    EXPECT_LT(stop.elapsed(), 8000);
    own.Freeze(false);
    protocol.release()->deleteLater();
    thread.quit();
    thread.wait();

    // Nothing doubled, nothing lost without a line: every value sent is
    // stored, dropped or logged as not stored. A batch the server was
    // working on when the stop gave up may still commit after it thawed.
    // The sum over the tags of what sql (%1 the tag's table) gives, a
    // hundred tables a statement.
    const auto sumOverTags = [&](const QString& sql) {
        qint64 total = 0;
        for (qsizetype first = 0; first < tags.size(); first += 100) {
            QStringList parts;
            for (const QString& tag : tags.mid(first, 100))
                parts << "(" + sql.arg(Quoted(tag)) + ")";
            total += own.Run(database, "SELECT " + parts.join('+')).toLongLong();
        }
        return total;
    };
    const auto stored = [&] { return sumOverTags(QStringLiteral("SELECT COUNT(*) FROM %1")); };
    const qint64 dropped = LoggedValues({"Dropped SQL history values past the pending bound"});
    const qint64 notStored = LoggedValues({"Failed to insert value into SQL table"});
    EXPECT_GT(notStored, 0);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return stored() + dropped + notStored >= sent; }, 30000))
        << stored() << " stored, " << dropped << " dropped, " << notStored << " not stored of " << sent;
    EXPECT_LE(stored() + dropped, sent);
    EXPECT_EQ(sumOverTags(QStringLiteral("SELECT COUNT(*) FROM (SELECT value FROM %1 GROUP BY value HAVING COUNT(*) > 1) d")), 0)
        << "values stored twice";
}

SQL_ON_BOTH_SERVERS(SqlHistoryWriterTest);

}  // namespace

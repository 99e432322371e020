// The history writer against a real server that hangs (SIGSTOP): the
// protocol's thread keeps answering, memory stays bounded, the values past
// the bound are logged as dropped with their count, tags and time range and
// counted in the protocol's status, and a stop ends in time with what it
// could not store logged.
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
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
    // Every table made and values stored, then the server hangs while the
    // flow goes on. The makers make the tables in groups in no set order:
    // the last tag's table may be made before the first's.
    qint64 warmSlowest = 0;
    publishFor(3000, &warmSlowest);
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return MadeTables(own, tags).size() == kTags && StoredRows(own, tags) > 0; }, 60000));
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
    ASSERT_TRUE(WaitForStoppedWriters());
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
            bool ok = false;
            total += own.Run(database, "SELECT " + parts.join('+'), &ok).toLongLong();
            EXPECT_TRUE(ok) << "a count failed";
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

// The server hangs until the values waiting for it reach the pending
// bound: past it values are dropped and counted, a line a second, memory
// stays near the bound, and every value sent is stored before the server
// hung, dropped, or not stored at the stop, the writers given up committing
// nothing once it resumes.
TEST_P(SqlHistoryWriterTest, AFrozenServerHeldUntilThePendingBoundDropsWithALineASecondAndBoundedMemory)
{
    constexpr int kTags = 100;
    constexpr int kPerBatch = 1000;
    constexpr qint64 kBoundBytes = qint64(256) << 20;
    const QString dropLine = QStringLiteral("Dropped SQL history values past the pending bound");
    SqlTestServer own(GetParam());
    QThread thread;
    const QStringList tags = CreateOnOwnServer(own, kTags, thread);
    ASSERT_FALSE(HasFailure());
    // Values near the longest a table takes, so that the bound is reached
    // in seconds.
    const QString padding(2000, QLatin1Char('x'));
    qint64 sent = 0;
    const auto publish = [&](int count) {
        QList<PublishRequest> batch;
        for (int i = 0; i < count; ++i, ++sent)
            batch.append({tags[sent % kTags], QString::number(sent) + padding, QStringLiteral("PLC::src"), {}});
        protocol->PublishBatch(batch);
        // Answered once the protocol's thread took the batch.
        auto properties = protocol->GetProperties();
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return properties.isFinished(); }, 10000));
    };
    const auto countOverTags = [&] {
        QStringList counts;
        for (const QString& tag : tags)
            counts << QStringLiteral("(SELECT COUNT(*) FROM %1)").arg(Quoted(tag));
        return own.Run(database, "SELECT " + counts.join('+')).toLongLong();
    };
    publish(kTags);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return countOverTags() == kTags; }, 60000));
    const qint64 before = ResidentBytes();
    own.Freeze(true);
    const auto thaw = qScopeGuard([&] { own.Freeze(false); });

    qint64 peak = before;
    QElapsedTimer clock;
    clock.start();
    // Bounded in time and in memory, should the bound not hold.
    while (LogCapture::CountErrorsContaining(dropLine) == 0 && clock.elapsed() < 120000 &&
           peak - before < 2 * kBoundBytes) {
        publish(kPerBatch);
        peak = std::max(peak, ResidentBytes());
    }
    const bool reached = LogCapture::CountErrorsContaining(dropLine) > 0;
    EXPECT_TRUE(reached) << "no drop after " << sent << " values, resident memory grown by "
                         << (peak - before) / 1024 / 1024 << " MB";
    // Three seconds more past the bound: a line a second.
    clock.restart();
    while (reached && clock.elapsed() < 3000) {
        publish(kPerBatch);
        peak = std::max(peak, ResidentBytes());
    }
    EXPECT_GE(LogCapture::CountErrorsContaining(dropLine), 2);
    EXPECT_LE(LogCapture::CountErrorsContaining(dropLine), 5);
    EXPECT_EQ(LogCapture::CountErrorsContaining("bound=256MiB"), LogCapture::CountErrorsContaining(dropLine));
    EXPECT_GT(peak - before, kBoundBytes / 2);
    EXPECT_LT(peak - before, kBoundBytes * 3 / 2) << "resident memory grew by " << (peak - before) / 1024 / 1024 << " MB";

    auto disconnected = protocol->Disconnect();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return disconnected.isFinished(); }, 20000));
    const qint64 droppedFigure = Properties().customData.value(SqlDatabaseClient::kHistoryDroppedValuesKey).toLongLong();
    ASSERT_TRUE(WaitForStoppedWriters());
    own.Freeze(false);
    protocol.release()->deleteLater();
    thread.quit();
    thread.wait();

    const qint64 dropped = LoggedValues({dropLine});
    EXPECT_EQ(droppedFigure, dropped);
    // The writers given up end once the server answers them again, their
    // connections with them.
    const QString sessions = GetParam() == SqlTestServer::Kind::MariaDb
                                 ? QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE user = '%1'")
                                 : QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE usename = '%1'");
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return own.Run(database, sessions.arg(SqlTestServer::kUser)).toInt() == 0; }, 30000));
    const qint64 notStored = LoggedValues({"Failed to insert value into SQL table"});
    EXPECT_EQ(countOverTags(), kTags) << "values committed after the stop";
    EXPECT_EQ(kTags + dropped + notStored, sent) << dropped << " dropped, " << notStored << " not stored";
    EXPECT_EQ(LoggedValues({SqlHistoryWriter::kOutcomeUnknownMessage}), 0);
}

SQL_ON_BOTH_SERVERS(SqlHistoryWriterTest);

}  // namespace

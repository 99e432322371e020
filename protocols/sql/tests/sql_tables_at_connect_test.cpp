// A plant's first connect against real PostgreSQL and MariaDB: the tables
// of 5,000 tags are made while their values already flow, and every value
// waits for its table and is stored, none dropped.
#include "sql_client_fixture.h"

#include <QThread>

namespace {

using SqlTablesAtConnect = SqlClientTest;

TEST_P(SqlTablesAtConnect, FiveThousandTagsLoseNoValueWhileTheirTablesAreMade)
{
    constexpr int kTags = 5000;
    // 150,000 values handed over at once, right after the connect: more
    // than the protocol once held while its tables were being made.
    constexpr int kRounds = 30;
    SqlTestServer own(GetParam());
    QThread thread;
    const QStringList tags = CreateOnOwnServer(own, kTags, thread);
    ASSERT_FALSE(HasFailure());
    for (int round = 0; round < kRounds; ++round) {
        QList<PublishRequest> batch;
        for (const QString& tag : tags)
            batch.append({tag, QString::number(round), QStringLiteral("PLC::src"), {}});
        protocol->PublishBatch(batch);
    }
    const qint64 sent = qint64(kTags) * kRounds;
    // The statistics count every stored value in one row per table.
    const auto counted = [&] {
        return own.Run(database, QStringLiteral("SELECT SUM(sample_count) FROM tag_metadata")).toLongLong();
    };
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return counted() >= sent; }, 240000)) << counted() << " of " << sent;
    protocol->Disconnect();
    protocol.release()->deleteLater();
    thread.quit();
    thread.wait();
    ASSERT_TRUE(WaitForStoppedWriters());

    EXPECT_EQ(LogCapture::CountErrorsContaining("Dropped SQL history values"), 0)
        << LogCapture::Errors().mid(0, 5).join('\n').toStdString();
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().mid(0, 5).join('\n').toStdString();
    // Each table holds its tag's values once each, in the order taken (a
    // fresh table without a key gives its rows back in the order stored).
    EXPECT_EQ(StoredRows(own, tags, QStringLiteral("COUNT(DISTINCT value)")), sent);
    QStringList expected;
    for (int round = 0; round < kRounds; ++round)
        expected << QString::number(round);
    for (const QString& tag : {tags.first(), tags.last()}) {
        EXPECT_EQ(own.Run(database, QStringLiteral("SELECT value FROM %1").arg(Quoted(tag))).split('\n'), expected)
            << tag.toStdString();
    }
}

SQL_ON_BOTH_SERVERS(SqlTablesAtConnect);

}  // namespace

// The running statistics of every tag table against its rows when the
// connection is lost again and again at every kind of statement, and when
// the statistics alone cannot be written for a while; and every value
// counted once when the answers to commits are lost.
#include "cutting_proxy.h"
#include "sql_client_fixture.h"

#include <QStringList>

namespace {

class SqlStatisticsCuts : public SqlClientTest {
protected:
    // One turn: a number for every tag, then the writers' answer.
    void Turn(const QStringList& tags, int turn)
    {
        for (qsizetype i = 0; i < tags.size(); ++i)
            protocol->Publish(tags[i], QString::number(turn * 10000 + i), QStringLiteral("PLC1::Source"));
        ASSERT_TRUE(WaitForHistory(protocol.get(), 120000));
    }

    // The protocol of tags reaching the server through proxy, connected,
    // its first turn stored.
    void ConnectThroughProxy(const CuttingProxy& proxy, const QStringList& tags)
    {
        ASSERT_TRUE(Create(tags, {{"Port", proxy.Port()}}));
        ASSERT_TRUE(Connect());
        Turn(tags, 0);
    }

    quint16 ServerPort() const { return static_cast<quint16>(server->Settings(database).value("Port").toInt()); }

    // The tables whose "tag_metadata" count or sum differs from their rows,
    // one a line with both; empty when every table agrees.
    QString Mismatches(const QStringList& tables)
    {
        QStringList counted;
        for (const QString& table : tables)
            counted << QStringLiteral("SELECT '%1' AS t, COUNT(*) AS n, SUM(CAST(value AS DECIMAL(30,0))) AS s FROM %2")
                           .arg(table, Quoted(table));
        return Run(QStringLiteral("SELECT r.t, r.n, m.sample_count, r.s, m.sum_value FROM (%1) r "
                                  "LEFT JOIN tag_metadata m ON m.tag_table = r.t WHERE r.n > 0 AND "
                                  "(m.sample_count IS NULL OR m.sample_count <> r.n OR m.sum_value <> r.s)")
                       .arg(counted.join(QStringLiteral(" UNION ALL "))));
    }

    static QStringList Numbered(int count)
    {
        QStringList tags;
        for (int i = 0; i < count; ++i)
            tags << QStringLiteral("t%1").arg(i);
        return tags;
    }

    qint64 Rows(const QStringList& tables)
    {
        QStringList counts;
        for (const QString& table : tables)
            counts << QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(Quoted(table));
        return Run(QStringLiteral("SELECT SUM(n) FROM (%1) c").arg(counts.join(QStringLiteral(" UNION ALL "))))
            .toLongLong();
    }
};

// More tags than a writer stores in one transaction, so that a turn of each
// writer runs in several: a cut early in a turn must not leave the later
// transactions storing rows the statistics never count.
TEST_P(SqlStatisticsCuts, TenCutsAtEveryKindOfStatementLeaveStatisticsEqualToRows)
{
    constexpr int kTags = 1000;
    constexpr int kCuts = 10;
    CuttingProxy proxy(ServerPort());
    const QStringList tags = Numbered(kTags);
    ASSERT_NO_FATAL_FAILURE(ConnectThroughProxy(proxy, tags));

    const bool mariadb = GetParam() == SqlTestServer::Kind::MariaDb;
    // Reading the figures, writing them, inserting the values, committing.
    const QList<QByteArray> markers{"SELECT tag_table, sample_count",
                                    mariadb ? "ON DUPLICATE KEY UPDATE" : "ON CONFLICT (tag_table)",
                                    "timestamp_utc, value, value_type) VALUES", "COMMIT"};
    for (int cut = 0; cut < kCuts; ++cut) {
        proxy.CutOnce(markers[cut % markers.size()]);
        Turn(tags, cut + 1);
        ASSERT_EQ(proxy.Cuts(), cut + 1) << "no statement carried " << markers[cut % markers.size()].constData();
    }
    Turn(tags, kCuts + 1);
    // The stop logs the repeats of errors held back.
    protocol.reset();
    ASSERT_TRUE(WaitForStoppedWriters());

    EXPECT_EQ(Mismatches(tags), "") << LogCapture::Errors().mid(0, 20).join('\n').toStdString();
    const qint64 offered = qint64(kTags) * (kCuts + 2);
    // A commit cut off never reached the server: its values, of unknown
    // outcome to the writer, are not among the rows.
    EXPECT_EQ(Rows(tags) + LoggedValues({"Failed to insert value into SQL table"}) +
                  LoggedValues({SqlHistoryWriter::kOutcomeUnknownMessage}),
              offered);
}

// The server carries out the commit and its answer is lost with the
// connection: the writer cannot know whether the values were stored, and
// counts them once as of unknown outcome, never as not stored, while the
// figures follow the rows.
TEST_P(SqlStatisticsCuts, ACommitWhoseAnswerIsLostCountsItsValuesOnceAsOfUnknownOutcome)
{
    constexpr int kTags = 300;
    constexpr int kCuts = 10;
    CuttingProxy proxy(ServerPort());
    const QStringList tags = Numbered(kTags);
    ASSERT_NO_FATAL_FAILURE(ConnectThroughProxy(proxy, tags));
    // The commit as each client sends it, not the isolation level a
    // MariaDB connection sets when it opens.
    const QByteArray commit = GetParam() == SqlTestServer::Kind::MariaDb ? QByteArray("\x03" "COMMIT")
                                                                        : QByteArray("COMMIT\0", 7);
    for (int cut = 0; cut < kCuts; ++cut) {
        proxy.CutAnswerOnce(commit);
        Turn(tags, cut + 1);
        ASSERT_EQ(proxy.Cuts(), cut + 1) << "no commit was answered";
    }
    Turn(tags, kCuts + 1);
    const qint64 figure = Properties().customData.value(SqlDatabaseClient::kHistoryOutcomeUnknownValuesKey).toLongLong();
    protocol.reset();
    ASSERT_TRUE(WaitForStoppedWriters());

    const qint64 offered = qint64(kTags) * (kCuts + 2);
    const qint64 notStored = LoggedValues({"Failed to insert value into SQL table"});
    const qint64 unknown = LoggedValues({SqlHistoryWriter::kOutcomeUnknownMessage});
    const QString lines = LogCapture::Errors().mid(0, 20).join('\n');
    // Every commit cut was carried out: its values are rows, and counted
    // neither as not stored nor twice.
    EXPECT_GE(unknown, kCuts) << lines.toStdString();
    EXPECT_EQ(figure, unknown);
    EXPECT_EQ(Rows(tags) + notStored, offered) << unknown << " of unknown outcome\n" << lines.toStdString();
    EXPECT_EQ(Mismatches(tags), "");
}

// The figures of a turn cannot be written (a rule of the database refuses
// them) while its rows can: once the rule goes, the figures are counted
// afresh from the rows, of the tag that gets values and of the one that
// does not.
TEST_P(SqlStatisticsCuts, FiguresThatCouldNotBeWrittenAreRecountedFromTheRows)
{
    const QStringList tags{"busy", "quiet"};
    ASSERT_TRUE(Create(tags));
    ASSERT_TRUE(Connect());
    Turn(tags, 1);
    Run("ALTER TABLE tag_metadata ADD CONSTRAINT kv_at_most_one CHECK (sample_count < 2)");
    Turn(tags, 2);
    EXPECT_GE(LogCapture::CountErrorsContaining("Failed to apply SQL tag metadata incremental update"), 1);
    EXPECT_EQ(Rows(tags), 4);
    Run("ALTER TABLE tag_metadata DROP CONSTRAINT kv_at_most_one");
    Publish("busy", "30000");

    // The tag without values is recounted by its writer between batches.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return Mismatches(tags).isEmpty(); }, 30000)) << Mismatches(tags).toStdString();
    EXPECT_EQ(Run("SELECT sample_count FROM tag_metadata WHERE tag_table = 'busy'"), "3");
    EXPECT_EQ(Run("SELECT sample_count FROM tag_metadata WHERE tag_table = 'quiet'"), "2");
}

SQL_ON_BOTH_SERVERS(SqlStatisticsCuts);

}  // namespace

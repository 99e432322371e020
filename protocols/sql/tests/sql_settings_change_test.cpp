// New settings for a connected SQL protocol against real PostgreSQL and
// MariaDB: a change of report settings only is taken without touching the
// connection, even while the server hangs, and every change keeps each value
// stored exactly once.
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

class SqlSettingsChange : public SqlClientTest {
protected:
    void TearDown() override
    {
        if (own)
            own->Freeze(false);
        if (protocol) {
            protocol->Disconnect();
            protocol.release()->deleteLater();
        }
        thread.quit();
        thread.wait();
        own.reset();
        SqlClientTest::TearDown();
    }

    // A protocol of ten tags connected to a server of the test's own.
    void Start()
    {
        own = std::make_unique<SqlTestServer>(GetParam());
        tags = CreateOnOwnServer(*own, 10, thread);
    }

    // Publishes count values, numbered on from the last, over the tags.
    void PublishValues(int count)
    {
        QList<PublishRequest> batch;
        for (int i = 0; i < count; ++i, ++sent)
            batch.append({tags[sent % tags.size()], QString::number(sent), QStringLiteral("PLC::src"), {}});
        auto taken = protocol->PublishBatch(batch);
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return taken.isFinished(); }, 20000));
    }

    // Hands the protocol its data with key set to value; the time it took.
    qint64 Change(const QString& key, const QVariant& value)
    {
        ProtocolData data = Properties();
        data.customData.insert(key, value);
        data.changed = true;
        QElapsedTimer took;
        took.start();
        auto done = protocol->SetProtocolData(data);
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return done.isFinished(); }, 30000));
        return took.elapsed();
    }

    // The rows of every tag table, and the values stored more than once.
    qint64 Stored()
    {
        QStringList counts;
        for (const QString& tag : std::as_const(tags))
            counts << QStringLiteral("(SELECT COUNT(*) FROM %1)").arg(Quoted(tag));
        return own->Run(database, "SELECT " + counts.join('+')).toLongLong();
    }

    QString Doubled()
    {
        QStringList doubled;
        for (const QString& tag : std::as_const(tags))
            doubled << QStringLiteral("(SELECT COUNT(*) FROM (SELECT value FROM %1 GROUP BY value HAVING COUNT(*) > 1) d)")
                           .arg(Quoted(tag));
        return own->Run(database, "SELECT " + doubled.join('+'));
    }

    std::unique_ptr<SqlTestServer> own;
    QThread thread;
    QStringList tags;
    qint64 sent = 0;
};

TEST_P(SqlSettingsChange, NewReportSettingsWhileTheServerHangsAreTakenAtOnceAndTheQueuedValuesStay)
{
    Start();
    ASSERT_FALSE(HasFailure());
    PublishValues(10);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return Stored() == 10; }, 30000));

    own->Freeze(true);
    PublishValues(200);
    const qsizetype statusesBefore = statuses.size();
    EXPECT_LT(Change(QStringLiteral("AiReportFrequency"), QStringLiteral("Weekly")), 2000)
        << "the change waited for the hanging server";
    const ProtocolData changed = Properties();
    EXPECT_EQ(changed.customData.value("AiReportFrequency").toString(), "Weekly");
    EXPECT_EQ(changed.connected, ProtocolStatus::Connected);
    EXPECT_EQ(statuses.size(), statusesBefore) << statuses.join(',').toStdString();

    own->Freeze(false);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return Stored() == sent; }, 30000)) << Stored() << " of " << sent;
    EXPECT_EQ(Doubled(), "0") << "values stored twice";
    EXPECT_EQ(LoggedValues({"Failed to insert value into SQL table"}), 0) << LogCapture::Errors().join('\n').toStdString();
}

TEST_P(SqlSettingsChange, ValuesFlowingThroughAChangeAreStoredOnceWhetherItReconnectsOrNot)
{
    struct Case {
        const char* key;
        QVariant value;
        bool reconnects;
    };
    const Case cases[] = {
        {"AiReportActiveName", QStringLiteral("night shift"), false},
        {"AiReportConfigs", QVariantList{QVariantMap{{"reportName", "night shift"}}}, false},
        {"Timeout", 30000, true},
        {"User", SqlTestServer::kUser, false},  // the value it already has
    };
    Start();
    ASSERT_FALSE(HasFailure());
    for (const Case& change : cases) {
        const qsizetype statusesBefore = statuses.size();
        PublishValues(300);
        Change(QString::fromLatin1(change.key), change.value);
        PublishValues(300);
        EXPECT_EQ(Properties().customData.value(change.key), change.value) << change.key;
        // A reconnect's values wait for the connect, which ends beside them.
        if (change.reconnects)
            EXPECT_TRUE(TestSupport::WaitUntil([&] { return statuses.last() == "Connected"; })) << change.key;
        const QStringList seen = statuses.mid(statusesBefore);
        EXPECT_EQ(seen, change.reconnects ? QStringList({"Disconnected", "Connecting", "Connected"}) : QStringList())
            << change.key << ": " << seen.join(',').toStdString();
    }
    // Reports switched on while connected: the runner starts on the new
    // settings at once and anchors its schedule.
    Change(QStringLiteral("AiReportsEnabled"), true);
    EXPECT_FALSE(Properties().customData.value("AiReportLastRunUtc").toString().isEmpty());
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return Stored() == sent; }, 30000)) << Stored() << " of " << sent;
    EXPECT_EQ(Doubled(), "0") << "values stored twice";
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join('\n').toStdString();
}

SQL_ON_BOTH_SERVERS(SqlSettingsChange);

}  // namespace

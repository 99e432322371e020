// SIGTERM to kv_harness running an SQL Database protocol against real
// PostgreSQL and MariaDB, at random moments while the tables of its tags are
// made and while values are being stored, and while the server hangs with
// a commit on its way: the run ends with status 0, and every value the
// protocol took is a row, counted in the log as not stored, or counted once
// as of unknown outcome.
#include "cutting_proxy.h"
#include "harness_process.h"
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QRegularExpression>

#include <csignal>

namespace {

// Runs of each case and server: 20 stops over the four cases.
constexpr int kRuns = 5;
// The log lines that count values the protocol took and did not store.
const QStringList kNotStored{QStringLiteral("Failed to insert value into SQL table"),
                             QStringLiteral("Failed to create SQL tag table"),
                             QStringLiteral("Dropped SQL history values past the pending bound"),
                             QStringLiteral("SQL history values not stored while the protocol is disconnected")};

QByteArray Configuration(const QMap<QString, QVariant>& settings, const QStringList& tags)
{
    QJsonArray tagList;
    for (const QString& tag : tags)
        tagList.append(QJsonObject{{"Name", tag}});
    const QJsonObject history{
        {"Type", "SQL Database"}, {"CustomData", QJsonObject::fromVariantMap(settings)}, {"Tags", tagList}};
    return QJsonDocument(QJsonObject{{"History", history}}).toJson(QJsonDocument::Compact);
}

class SqlStop : public SqlClientTest {
protected:
    // What the protocol's error lines count.
    struct Logged {
        qint64 notStored = 0;
        qint64 unknown = 0;
        QString lines;
    };

    // Starts the harness on a fresh database with tag_count tags, through
    // a relay on port when one is given; false when it did not connect.
    bool StartHarness(int tag_count, quint16 port = 0)
    {
        database = server->CreateDatabase();
        tags.clear();
        for (int i = 0; i < tag_count; ++i)
            tags << QStringLiteral("t%1").arg(i);
        harness = std::make_unique<HarnessProcess>();
        offered = 0;
        markers = 0;
        QMap<QString, QVariant> settings = server->Settings(database);
        if (port != 0)
            settings.insert("Port", port);
        return harness->Start(Configuration(settings, tags)) &&
               harness->WaitForEvent({{"event", "status"}, {"protocol", "History"}, {"status", "Connected"}}, 30000);
    }

    // Publishes a value to every tag, then waits until the harness has
    // handed all of them to the protocol: a publish to a protocol that does
    // not exist, answered in the order read, marks the end of the round.
    void PublishRound(int round)
    {
        QByteArray lines;
        for (const QString& tag : tags)
            lines += QStringLiteral("publish History %1 %2\n").arg(tag).arg(round).toUtf8();
        const QString marker = QStringLiteral("round%1").arg(++markers);
        lines += QStringLiteral("publish %1 x 1\n").arg(marker).toUtf8();
        harness->Send(lines.chopped(1));
        offered += tags.size();
        ASSERT_TRUE(harness->WaitForEvent({{"event", "error"}, {"protocol", marker}}, 30000));
    }

    // SIGTERM after a random pause of up to max_pause_ms; expects status 0
    // and every value offered stored, counted as not stored, or of unknown
    // outcome and then stored or not.
    void TerminateAndAccount(int max_pause_ms)
    {
        QThread::msleep(QRandomGenerator::global()->bounded(max_pause_ms + 1));
        Terminate();
        const Logged logged = ReadLines();
        const qint64 stored = StoredRows();
        EXPECT_LE(stored + logged.notStored, offered) << logged.lines.toStdString();
        EXPECT_GE(stored + logged.notStored + logged.unknown, offered)
            << logged.notStored << " counted as not stored, " << logged.unknown << " of unknown outcome:\n"
            << logged.lines.toStdString();
    }

    // SIGTERM; expects status 0 within the service's stop time.
    void Terminate()
    {
        QProcess& process = harness->Process();
        QElapsedTimer stop;
        stop.start();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(40000));
        // Within the service's stop time, with room to spare.
        EXPECT_LT(stop.elapsed(), 15000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        harness->WaitForEvent({{"event", "never"}}, 0);
    }

    // The protocol's error lines, each of a kind that counts values.
    Logged ReadLines()
    {
        static const QRegularExpression count(QStringLiteral("values=(\\d+)"));
        Logged logged;
        QStringList lines;
        for (const QJsonObject& event : harness->events) {
            const QString message = event.value("message").toString();
            if (event.value("event") != "error" || event.value("protocol") != "History")
                continue;
            const qint64 values = count.match(message).captured(1).toLongLong();
            if (message.startsWith(SqlHistoryWriter::kOutcomeUnknownMessage))
                logged.unknown += values;
            else if (std::any_of(kNotStored.cbegin(), kNotStored.cend(),
                                 [&](const QString& known) { return message.startsWith(known); }))
                logged.notStored += values;
            else
                ADD_FAILURE() << message.toStdString();
            lines << message.left(300);
        }
        logged.lines = lines.join('\n');
        return logged;
    }

    // The rows stored, as the statistics count them in the transaction
    // that stores them (a failure there is an error line of its own).
    qint64 StoredRows()
    {
        return server->Run(database, QStringLiteral("SELECT SUM(sample_count) FROM tag_metadata")).toLongLong();
    }

    QStringList tags;
    std::unique_ptr<HarnessProcess> harness;
    qint64 offered = 0;
    int markers = 0;
};

TEST_P(SqlStop, ATermDuringTableCreationEndsCleanWithEveryValueAccountedFor)
{
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(StartHarness(2000));
        PublishRound(0);
        TerminateAndAccount(1000);
        if (HasFailure())
            return;
    }
}

TEST_P(SqlStop, ATermWhileValuesAreStoredEndsCleanWithEveryValueAccountedFor)
{
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(StartHarness(200));
        // The first round makes the tables; the rounds after it are stored
        // as they come, and the stop falls among them.
        PublishRound(0);
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&] { return server->Run(database, "SELECT COUNT(*) FROM tag_metadata").toInt() == tags.size(); }, 30000));
        const int rounds = 1 + QRandomGenerator::global()->bounded(4);
        for (int round = 1; round <= rounds; ++round)
            PublishRound(round);
        TerminateAndAccount(100);
        if (HasFailure())
            return;
    }
}

// The server hangs while a commit is on its way to it, and the protocol is
// told to stop: the commit's values are of unknown outcome, and once the
// server resumes it carries the commit out. They are rows then, and were
// counted neither as not stored nor twice.
TEST_P(SqlStop, ATermWhileTheServerHangsOnACommitCountsItsValuesOnceAsOfUnknownOutcome)
{
    CuttingProxy relay(server->Port());
    ASSERT_TRUE(StartHarness(200, relay.Port()));
    PublishRound(0);
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return server->Run(database, "SELECT COUNT(*) FROM tag_metadata").toInt() == tags.size(); }, 30000));
    // Each commit reaches the server a while after it was sent; the server
    // hangs in between, so that the commit waits in its socket.
    relay.DelayStatements({GetParam() == SqlTestServer::Kind::MariaDb ? QByteArray("\x03" "COMMIT")
                                                                      : QByteArray("COMMIT\0", 7)},
                          3000);
    PublishRound(1);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return relay.Held() > 0; }, 30000));
    server->Freeze(true);
    const auto thaw = qScopeGuard([&] { server->Freeze(false); });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return relay.Held() == 0; }, 30000));
    Terminate();
    server->Freeze(false);

    const Logged logged = ReadLines();
    EXPECT_GT(logged.unknown, 0) << logged.lines.toStdString();
    // The server carries out what reached it, and undoes what did not
    // commit, once it sees the connection gone.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return StoredRows() + logged.notStored >= offered; }, 30000))
        << StoredRows() << " stored";
    EXPECT_EQ(StoredRows() + logged.notStored, offered)
        << logged.notStored << " counted as not stored, " << logged.unknown << " of unknown outcome:\n"
        << logged.lines.toStdString();
}

SQL_ON_BOTH_SERVERS(SqlStop);

}  // namespace

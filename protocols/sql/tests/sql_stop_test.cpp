// SIGTERM to kv_harness running an SQL Database protocol against real
// PostgreSQL and MariaDB, at random moments while the tables of its tags are
// made and while values are being stored: the run ends with status 0, and
// every value the protocol took is either a row or counted in the log.
#include "harness_process.h"
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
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
    // Starts the harness on a fresh database with tag_count tags; false
    // when it did not connect.
    bool StartHarness(int tag_count)
    {
        database = server->CreateDatabase();
        tags.clear();
        for (int i = 0; i < tag_count; ++i)
            tags << QStringLiteral("t%1").arg(i);
        harness = std::make_unique<HarnessProcess>();
        offered = 0;
        markers = 0;
        return harness->Start(Configuration(server->Settings(database), tags)) &&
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
    // and every value offered either stored or counted as not stored.
    void TerminateAndAccount(int max_pause_ms)
    {
        QThread::msleep(QRandomGenerator::global()->bounded(max_pause_ms + 1));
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

        static const QRegularExpression count(QStringLiteral("values=(\\d+)"));
        qint64 notStored = 0;
        QStringList lines;
        for (const QJsonObject& event : harness->events) {
            const QString message = event.value("message").toString();
            if (event.value("event") != "error" || event.value("protocol") != "History")
                continue;
            EXPECT_TRUE(std::any_of(kNotStored.cbegin(), kNotStored.cend(),
                                    [&](const QString& known) { return message.startsWith(known); }))
                << message.toStdString();
            notStored += count.match(message).captured(1).toLongLong();
            lines << message.left(300);
        }
        EXPECT_EQ(StoredRows() + notStored, offered) << notStored << " counted as not stored:\n"
                                                     << lines.join('\n').toStdString();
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

SQL_ON_BOTH_SERVERS(SqlStop);

}  // namespace

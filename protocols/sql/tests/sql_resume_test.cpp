// Storing resumes within seconds once what stopped it is over: a server
// that was down comes back, a network that dropped every packet carries
// them again, a right that was refused is granted. Each value is counted
// once all the while: stored, logged as not stored, or logged as of unknown
// outcome.
#include "dropping_link.h"
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <iostream>

#include <unistd.h>

namespace {

// What resuming may take once the server answers again.
constexpr qint64 kResumeMs = 10000;

class SqlResume : public SqlClientTest {
protected:
    // Offers a round of values, one to every tag, each kRoundMs, until done
    // holds (looked at after each round) or timeout_ms is over; whether done
    // held. The values are numbers, so that the statistics count them.
    bool FlowUntil(const std::function<bool()>& done, qint64 timeout_ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout_ms) {
            QList<PublishRequest> round;
            for (const QString& tag : std::as_const(tags))
                round.append({tag, QString::number(offered++), QStringLiteral("PLC::src"), {}});
            protocol->PublishBatch(round);
            if (done())
                return true;
            QThread::msleep(kRoundMs);
        }
        return false;
    }

    // The values the statistics of "tag_metadata" count, written in the
    // transaction of their rows: one look for thousands of tables.
    qint64 Counted()
    {
        return server->Run(database, QStringLiteral("SELECT COALESCE(SUM(sample_count), 0) FROM tag_metadata"))
            .toLongLong();
    }

    // The rows of every tag's table.
    qint64 Rows()
    {
        qint64 rows = 0;
        for (qsizetype first = 0; first < tags.size(); first += 250) {
            QStringList counts;
            for (const QString& tag : tags.mid(first, 250))
                counts << QStringLiteral("(SELECT COUNT(*) FROM %1)").arg(Quoted(tag));
            rows += server->Run(database, "SELECT " + counts.join('+')).toLongLong();
        }
        return rows;
    }

    static qint64 NotStored()
    {
        return LoggedValues({"Failed to insert value into SQL table", "Failed to create SQL tag table",
                             "Dropped SQL history values"});
    }

    // Once the values offered are answered for, stops the protocol living on
    // thread and checks that each was counted once: stored, logged as not
    // stored, or logged as of unknown outcome (stored or not).
    void ExpectEveryValueCountedOnce(QThread& thread)
    {
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return Rows() + NotStored() + ValuesOfUnknownOutcome() >= offered; },
                                           120000))
            << Rows() << " stored, " << NotStored() << " not stored of " << offered;
        ASSERT_NO_FATAL_FAILURE(StopOnThread(thread));
        const qint64 rows = Rows();
        const QString lines = LogCapture::Errors().mid(0, 40).join('\n');
        EXPECT_LE(rows + NotStored(), offered) << lines.toStdString();
        EXPECT_GE(rows + NotStored() + ValuesOfUnknownOutcome(), offered) << lines.toStdString();
    }

    // Tags t0 to t<count - 1> on own, the protocol on thread; true once
    // every table holds values.
    bool StartFlowing(SqlTestServer& own, int count, QThread& thread)
    {
        tags = CreateOnOwnServer(own, count, thread);
        const auto filled = [&] {
            return own.Run(database, QStringLiteral("SELECT COUNT(*) FROM tag_metadata WHERE sample_count > 0")).toInt()
                   >= count;
        };
        return !HasFailure() && FlowUntil(filled, 240000);
    }

    // Offers values until the rows grow past what they were, which must be
    // within kResumeMs of now, when the server can be reached again (since).
    void ExpectStoringResumes(const char* since)
    {
        QElapsedTimer clock;
        clock.start();
        const qint64 before = Counted();
        const bool resumed = FlowUntil([&] { return Counted() > before; }, 60000);
        std::cout << "[ measured ] storing resumed " << (resumed ? clock.elapsed() : -1) << " ms after " << since
                  << "\n";
        EXPECT_TRUE(resumed);
        EXPECT_LE(clock.elapsed(), kResumeMs) << since;
    }

    static constexpr int kRoundMs = 100;
    QStringList tags;
    qint64 offered = 0;
};

// A plant of 5,000 tags whose server goes down, as in a crash, while values
// flow, and comes back: the writers store again at once, whatever the
// tables and indexes they had made on the connections that went.
TEST_P(SqlResume, StoringResumesWithinSecondsOfAServerComingBackAtFiveThousandTables)
{
    constexpr int kTags = 5000;
    constexpr int kDownMs = 15000;
    // Commits that survive the server being killed, so that what was
    // stored can be counted (see SqlErrorLines).
    SqlTestServer own(GetParam(), GetParam() == SqlTestServer::Kind::MariaDb ? SqlTestServer::Durability::Durable
                                                                            : SqlTestServer::Durability::Fast);
    QThread thread;
    ASSERT_TRUE(StartFlowing(own, kTags, thread));

    own.StopImmediately();
    FlowUntil([] { return false; }, kDownMs);
    QString error;
    ASSERT_TRUE(own.Launch(&error)) << error.toStdString();
    ExpectStoringResumes("the server answered again");
    ASSERT_NO_FATAL_FAILURE(ExpectEveryValueCountedOnce(thread));
}

// The network between the protocol and its server drops every packet for
// thirty seconds: no connection is closed and nothing answers. The writers
// tell it within the protocol's Timeout, and store again within seconds of
// the network's return.
TEST_P(SqlResume, ACutThatDropsEveryPacketIsToldWithinTheTimeoutAndStoringResumesWithinSeconds)
{
    constexpr int kTags = 100;
    constexpr int kCutMs = 30000;
    if (::geteuid() != 0)
        GTEST_SKIP() << "a network namespace needs root";
    DroppingLink link;
    ASSERT_EQ(link.Error(), QString());
    SqlTestServer own(GetParam());
    own.ListenIn(link.Namespace(), link.PeerAddress());
    QThread thread;
    ASSERT_TRUE(StartFlowing(own, kTags, thread));
    const qint64 timeoutMs = own.Settings(database).value("Timeout").toLongLong();

    LogCapture::Clear();
    ASSERT_TRUE(link.Drop(true));
    QElapsedTimer cut;
    cut.start();
    EXPECT_TRUE(FlowUntil([] { return !LogCapture::Errors().isEmpty(); }, kCutMs));
    const qint64 toldMs = cut.elapsed();
    const QString told = LogCapture::Errors().value(0);
    std::cout << "[ measured ] told " << toldMs << " ms into the cut: " << told.toStdString() << "\n";
    EXPECT_LE(toldMs, timeoutMs);
    FlowUntil([] { return false; }, kCutMs - cut.elapsed());
    ASSERT_TRUE(link.Drop(false));
    ExpectStoringResumes("the network's return");
    ASSERT_NO_FATAL_FAILURE(ExpectEveryValueCountedOnce(thread));
}

// The test user may not insert into the tag's table; once it may, its
// values are stored, though nothing else broke the writer's connection:
// MariaDB shows a right on a database to connections made after it.
TEST_P(SqlResume, AnInsertRightGrantedAfterARefusalTakesEffect)
{
    const bool maria = GetParam() == SqlTestServer::Kind::MariaDb;
    const QString user = maria ? QStringLiteral("'%1'@'%'").arg(SqlTestServer::kUser) : SqlTestServer::kUser;
    const QString on = maria ? database + ".*" : QStringLiteral("t0");
    if (!maria)
        RunAsUser("CREATE TABLE t0 (sender_protocol VARCHAR(255) NOT NULL, sender_tag VARCHAR(255) NOT NULL, "
                  "timestamp_utc VARCHAR(64) NOT NULL, value VARCHAR(2048) NOT NULL, value_type VARCHAR(64) NOT NULL)");
    Run(QStringLiteral("REVOKE INSERT ON %1 FROM %2").arg(on, user));
    tags = {QStringLiteral("t0")};
    ASSERT_TRUE(Create(tags));
    QThread thread;
    thread.start();
    protocol->MoveToThreadSlot(&thread);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(FlowUntil([] { return LogCapture::CountErrorsContaining("Failed to insert value into SQL table") > 0; },
                          30000))
        << LogCapture::Errors().join('\n').toStdString();

    Run(QStringLiteral("GRANT INSERT ON %1 TO %2").arg(on, user));
    EXPECT_TRUE(FlowUntil([&] { return Rows() > 0; }, 30000)) << LogCapture::Errors().join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(ExpectEveryValueCountedOnce(thread));
}

SQL_ON_BOTH_SERVERS(SqlResume);

}  // namespace

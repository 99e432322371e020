// The error lines of the SQL protocol: each says why it failed, and a
// server that is down or refuses every statement for a while costs a
// bounded number of them, while the values left unstored can still be
// counted from them.
#include "cutting_proxy.h"
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>

namespace {

using SqlErrorLines = SqlClientTest;

// "error=" with nothing after it but the end, a bracket or the next detail.
QStringList LinesWithoutReason()
{
    static const QRegularExpression empty(QStringLiteral("error=(\\s|\\)|$)"));
    QStringList lines;
    for (const QString& line : LogCapture::Errors()) {
        if (empty.match(line).hasMatch())
            lines << line;
    }
    return lines;
}

TEST_P(SqlErrorLines, EveryFailureSaysWhyOrWhatWasBeingDone)
{
    CuttingProxy proxy(static_cast<quint16>(server->Settings(database).value("Port").toInt()));
    ASSERT_TRUE(Create({"good", "bad"}, {{"Port", proxy.Port()}}));
    RunAsUser("CREATE TABLE bad (other INT)");
    ASSERT_TRUE(Connect());

    struct Case {
        const char* name;
        std::function<void()> provoke;
        QString line;
    };
    const QList<Case> cases{
        {"statement refused", [&] { Publish("bad", "1"); },
         "Failed to insert value into SQL table (table=bad error="},
        {"connection lost", [&] {
             proxy.CutOnce("timestamp_utc, value, value_type) VALUES");
             Publish("good", "2");
         },
         "Failed to insert value into SQL table (tables=1 (good) values=1"},
    };
    for (const Case& each : cases) {
        LogCapture::Clear();
        each.provoke();
        EXPECT_EQ(LogCapture::CountErrorsContaining(each.line), 1)
            << each.name << "\n" << LogCapture::Errors().join('\n').toStdString();
        EXPECT_EQ(LinesWithoutReason(), QStringList()) << each.name;
    }

    // Qt refuses a statement on a connection that is not open without a
    // word; what was being done is said instead.
    {
        QSqlDatabase closed = QSqlDatabase::addDatabase(
            GetParam() == SqlTestServer::Kind::PostgreSql ? "QPSQL" : "QMARIADB", QStringLiteral("closed_probe"));
        QString listing;
        QString lookup;
        EXPECT_FALSE(SqlDatabaseSchemaUtils::ExistingTables(closed, &listing));
        EXPECT_FALSE(SqlDatabaseSchemaUtils::TableExists(closed, QStringLiteral("tag_metadata"), &lookup));
        EXPECT_TRUE(listing.contains("closed while listing the tables")) << listing.toStdString();
        EXPECT_TRUE(lookup.contains("closed while looking up the table tag_metadata")) << lookup.toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("closed_probe"));
}

// Values flow in many small turns while the server is down for ten
// seconds: every writer fails every turn alike, which the log folds into a
// line an interval that counts the values it stands for.
TEST_P(SqlErrorLines, AServerDownForTenSecondsCostsFewLinesAndEveryValueIsCounted)
{
    constexpr int kTags = 100;
    // Commits that survive the server being killed, so that what was
    // stored can be counted: MariaDB's fast settings leave them unflushed,
    // PostgreSQL's still write them to the system before answering.
    SqlTestServer own(GetParam(), GetParam() == SqlTestServer::Kind::MariaDb ? SqlTestServer::Durability::Durable
                                                                            : SqlTestServer::Durability::Fast);
    QThread thread;
    const QStringList tags = CreateOnOwnServer(own, kTags, thread);
    ASSERT_FALSE(HasFailure());
    LogCapture::Clear();

    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    bool down = false;
    bool back = false;
    QString error;
    while (clock.elapsed() < 16000) {
        PublishTurn(tags, sent);
        if (!down && clock.elapsed() >= 2000) {
            own.StopImmediately();
            down = true;
        }
        if (!back && clock.elapsed() >= 12000) {
            ASSERT_TRUE(own.Launch(&error)) << error.toStdString();
            back = true;
        }
    }
    const auto stored = [&] { return StoredRows(own, tags); };
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return stored() + ValuesLoggedAsNotStored() + ValuesOfUnknownOutcome() >= sent; }, 90000))
        << stored() << " stored, " << ValuesLoggedAsNotStored() << " logged";
    ASSERT_NO_FATAL_FAILURE(StopOnThread(thread));

    // A first line of each kind of failure, then a line a window of each,
    // the windows doubling: a few lines, however many batches failed.
    const QStringList lines = LogCapture::Errors();
    EXPECT_LE(lines.size(), 40) << lines.mid(0, 60).join('\n').toStdString();
    EXPECT_EQ(LinesWithoutReason(), QStringList());
    // A commit whose answer was lost when the server went is of unknown
    // outcome, stored or not; nothing counts as both or as neither.
    EXPECT_GE(stored() + ValuesLoggedAsNotStored() + ValuesOfUnknownOutcome(), sent) << lines.join('\n').toStdString();
    EXPECT_LE(stored() + ValuesLoggedAsNotStored(), sent) << lines.join('\n').toStdString();
}

// The server turns read-only for twenty seconds while values flow to a
// hundred tags: every table's statement is refused on its own, for the same
// reason, which is one fault and costs a few lines, the values refused
// counted in them to the last.
TEST_P(SqlErrorLines, AServerThatRefusesEveryStatementForTwentySecondsCostsFewLines)
{
    constexpr int kTags = 100;
    constexpr int kRefusingMs = 20000;
    SqlTestServer own(GetParam());
    QThread thread;
    const QStringList tags = CreateOnOwnServer(own, kTags, thread);
    ASSERT_FALSE(HasFailure());
    qint64 sent = 0;
    const auto stored = [&] { return StoredRows(own, tags); };
    // Every table made and written once.
    while (sent < kTags)
        PublishTurn(tags, sent);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return stored() == kTags; }, 60000));
    LogCapture::Clear();

    // The connections open stay open and refuse what writes.
    const QStringList readOnly = GetParam() == SqlTestServer::Kind::MariaDb
                                     ? QStringList{"SET GLOBAL read_only = 1"}
                                     : QStringList{"ALTER SYSTEM SET default_transaction_read_only = on",
                                                   "SELECT pg_reload_conf()"};
    for (const QString& sql : readOnly) {
        bool ok = false;
        const QString output = own.Run(database, sql, &ok);
        ASSERT_TRUE(ok) << output.toStdString();
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kRefusingMs)
        PublishTurn(tags, sent);
    ASSERT_NO_FATAL_FAILURE(StopOnThread(thread));

    const QStringList lines = LogCapture::Errors();
    EXPECT_LE(lines.size(), 100) << lines.mid(0, 60).join('\n').toStdString();
    EXPECT_EQ(LinesWithoutReason(), QStringList());
    // The summaries of the refusals count the tables their repeats named.
    static const QRegularExpression summary(QStringLiteral("repeated=\\d+ seconds=\\d+ tables=(\\d+) .*read-only"));
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
        return summary.match(line).captured(1).toInt() > 1;
    })) << lines.join('\n').toStdString();
    EXPECT_EQ(stored() + ValuesLoggedAsNotStored(), sent) << lines.join('\n').toStdString();
    EXPECT_EQ(ValuesOfUnknownOutcome(), 0);
}

SQL_ON_BOTH_SERVERS(SqlErrorLines);

}  // namespace

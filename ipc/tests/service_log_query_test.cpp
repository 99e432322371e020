// "logs.query" against the server in this process: bounds that are no time,
// what a read answers, and reads that run while the server answers others.
#include "log_paths.h"
#include "log_query_service.h"
#include "server_fixture.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <gtest/gtest.h>

namespace {

class ServiceLogQueryTest : public ::testing::Test, public ServerFixture {
protected:
    // Stamped lines of one day, one per millisecond from midnight.
    QStringList WriteDay(const QDate& day, qsizetype count)
    {
        QStringList lines;
        for (qsizetype i = 0; i < count; ++i)
            lines << "[" + QDateTime(day, QTime(0, 0).addMSecs(int(i))).toString("yyyy-MM-dd HH:mm:ss.zzz")
                    + "] [protocol name P] [type=T] [LEVEL=INFO] status=s";
        const QString dailyDir = LogPaths::Root() + "/daily";
        QDir().mkpath(dailyDir);
        QFile file(dailyDir + "/" + day.toString("yyyy-MM-dd") + ".log");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((lines.join('\n') + '\n').toUtf8());
        return lines;
    }
};

QString Outcome(const ipc::Response& response)
{
    return response.ok ? "ok" : response.error.code + ": " + response.error.message;
}

TEST_F(ServiceLogQueryTest, BoundsThatAreNoTimeAreRefused)
{
    auto reader = ClientAs(1002);
    const struct {
        QJsonObject params;
        const char* outcome;
    } cases[] = {
        {{}, "ok"},
        {{{"startMs", QJsonValue()}, {"endMs", 1.5}}, "ok"},
        {{{"startMs", -8.64e15}, {"endMs", 8.64e15}}, "ok"},
        {{{"startMs", 1e300}}, "invalid_request: startMs is not a time"},
        {{{"startMs", -1e300}}, "invalid_request: startMs is not a time"},
        {{{"startMs", 8.64e15 + 1e3}}, "invalid_request: startMs is not a time"},
        {{{"startMs", "yesterday"}}, "invalid_request: startMs is not a time"},
        {{{"startMs", QJsonArray{1}}}, "invalid_request: startMs is not a time"},
        {{{"endMs", 1e300}}, "invalid_request: endMs is not a time"},
        {{{"endMs", true}}, "invalid_request: endMs is not a time"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Outcome(reader->Call("logs.query", c.params)), c.outcome) << QJsonDocument(c.params).toJson().toStdString();
}

TEST_F(ServiceLogQueryTest, TheWidestRangeAnswersTheFilesLinesAndMarksACut)
{
    auto reader = ClientAs(1002);
    const QDate day(2024, 5, 6);
    const QJsonObject widest{{"startMs", -8.64e15}, {"endMs", 8.64e15}};
    const QStringList few = WriteDay(day, 3);
    EXPECT_EQ(reader->Call("logs.query", widest).result, (QJsonObject{{"text", few.join('\n')}, {"truncated", false}}));

    const QStringList many = WriteDay(day, LogQueryService::kMostLines + 1);
    const QJsonObject cut = reader->Call("logs.query", widest).result;
    EXPECT_EQ(cut["text"].toString(), many.mid(0, LogQueryService::kMostLines).join('\n'));
    EXPECT_EQ(cut["truncated"], true);
}

// Frames written at once are handled in one go: the reads are still running
// when the health request and a third read of the same user are answered.
TEST_F(ServiceLogQueryTest, ReadsAnswerWhenDoneAndAUserHasTwoAtATime)
{
    WriteDay(QDate(2024, 5, 6), 1000);
    nextPeer = {true, 1, 1002, 1002, {1002}, {}};
    QLocalSocket raw;
    raw.connectToServer(paths.ipcEndpoint);
    ASSERT_TRUE(raw.waitForConnected(1000));
    const QJsonObject widest{{"startMs", -8.64e15}, {"endMs", 8.64e15}};
    QByteArray frames;
    for (const char* id : {"1", "2", "3"})
        frames += ipc::EncodeFrame(ipc::ToJson(ipc::Request{id, "logs.query", widest, {}}));
    frames += ipc::EncodeFrame(ipc::ToJson(ipc::Request{"4", "health", {}, {}}));
    raw.write(frames);
    raw.flush();

    const QList<ipc::Response> answers = ReadResponses(raw, 4);
    ASSERT_EQ(answers.size(), 4);
    EXPECT_EQ(answers[0].id, "3");
    EXPECT_EQ(Outcome(answers[0]), "rejected: too many log queries in progress; ask again once one is answered");
    EXPECT_EQ(answers[1].id, "4");
    EXPECT_TRUE(answers[1].ok);
    for (const ipc::Response& answer : answers.mid(2)) {
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.result["text"].toString().count('\n'), 999);
    }
    // Both slots are free again once answered.
    auto again = ClientAs(1002);
    EXPECT_EQ(Outcome(again->Call("logs.query", widest)), "ok");
}

}  // namespace

#include "log_query_service.h"
#include "log_range_reader.h"
#include "log_test_support.h"

#include <QDir>
#include <QThread>

#include <vector>

namespace {

QString Stamp(const QDateTime& time)
{
    return "[" + time.toString("yyyy-MM-dd HH:mm:ss.zzz") + "] [protocol name P] [type=T] [LEVEL=INFO] status=s";
}

class LogQueryServiceTest : public LogRootFixture {
protected:
    void SetUp() override
    {
        LogRootFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(Path("daily")));
    }
    void TearDown() override
    {
        LogQueryService::SetRemoteSource({});
        LogRootFixture::TearDown();
    }

    void WriteDay(const QDate& day, const QStringList& lines)
    {
        ASSERT_TRUE(WriteFile(Path("daily/" + day.toString("yyyy-MM-dd") + ".log"), (lines.join('\n') + '\n').toUtf8()));
    }

    // Stamped lines of one day at the given times ("HH:mm:ss.zzz").
    QStringList Lines(const QDate& day, const QStringList& times)
    {
        QStringList lines;
        for (const QString& time : times)
            lines << Stamp(QDateTime(day, QTime::fromString(time, "HH:mm:ss.zzz")));
        return lines;
    }

    LogQueryService query;
};

const QDate kDay(2024, 5, 6);

TEST_F(LogQueryServiceTest, RangeIsInclusiveAndOrderOfEndsDoesNotMatter)
{
    const QStringList lines = Lines(kDay, {"09:59:59.999", "10:00:00.000", "10:00:00.000", "10:00:00.001"});
    WriteDay(kDay, {lines[0], lines[1], "  continuation of a multi-line message", lines[2], lines[3]});

    const QDateTime ten(kDay, QTime(10, 0));
    EXPECT_EQ(query.loadLogsInRange(ten, ten), lines[1] + "\n" + lines[2]);
    const QDateTime later = ten.addMSecs(1);
    EXPECT_EQ(query.loadLogsInRange(later, ten.addMSecs(-1)), query.loadLogsInRange(ten.addMSecs(-1), later));
    EXPECT_EQ(query.loadLogsInRange(ten.addMSecs(-1), later), lines.join('\n'));
    EXPECT_EQ(query.loadLogsInRange(QDateTime(), later), QString());
}

TEST_F(LogQueryServiceTest, RangeAcrossDaysReadsEveryDaysFile)
{
    const QDate d1 = kDay, d2 = kDay.addDays(1), d3 = kDay.addDays(2);
    WriteDay(d1, Lines(d1, {"08:00:00.000", "23:59:59.999"}));
    WriteDay(d2, Lines(d2, {"00:00:00.000", "12:00:00.000"}) << "garbage" << "[not a time] x");
    WriteDay(d3, Lines(d3, {"01:00:00.000", "02:00:00.000"}));

    const QString midnight = query.loadLogsInRange(QDateTime(d1, QTime(23, 0)), QDateTime(d2, QTime(1, 0)));
    EXPECT_EQ(midnight.split('\n').size(), 2);
    const QString threeDays = query.loadLogsInRange(QDateTime(d1, QTime(9, 0)), QDateTime(d3, QTime(1, 30)));
    EXPECT_EQ(threeDays, (Lines(d1, {"23:59:59.999"}) + Lines(d2, {"00:00:00.000", "12:00:00.000"})
                          + Lines(d3, {"01:00:00.000"})).join('\n'));
}

TEST_F(LogQueryServiceTest, AnyRangeCostsOnlyTheFilesThatExist)
{
    WriteDay(kDay, Lines(kDay, {"10:00:00.000"}));
    WriteDay(kDay.addDays(400), Lines(kDay.addDays(400), {"11:00:00.000"}));
    ASSERT_TRUE(WriteFile(Path("daily/notes.log"), Stamp(QDateTime(kDay, QTime(12, 0))).toUtf8()));
    // About 270,000 years each way, the widest range a JSON time can carry:
    // walking it day by day would not end within the test's time.
    const qint64 widest = 8640000000000000;
    const LogQueryService::Range range = query.ReadRange(QDateTime::fromMSecsSinceEpoch(widest, Qt::UTC),
                                                         QDateTime::fromMSecsSinceEpoch(-widest, Qt::UTC));
    EXPECT_EQ(range.text, (Lines(kDay, {"10:00:00.000"}) + Lines(kDay.addDays(400), {"11:00:00.000"})).join('\n'));
    EXPECT_FALSE(range.truncated);
}

TEST_F(LogQueryServiceTest, RangeInAnotherZoneReadsTheFilesOfItsLocalDays)
{
    const QByteArray previousTz = qgetenv("TZ");
    qputenv("TZ", "<+0530>-05:30");
    // 02:00 local on the 6th is 20:30 UTC on the 5th: the file of the 6th holds it.
    WriteDay(kDay, Lines(kDay, {"02:00:00.000"}));
    const QDateTime start(kDay.addDays(-1), QTime(20, 0), Qt::UTC);
    const QString text = query.loadLogsInRange(start, start.addSecs(3600));
    if (previousTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousTz);
    EXPECT_EQ(text, Lines(kDay, {"02:00:00.000"}).first());
}

TEST_F(LogQueryServiceTest, LinesAreCappedWithATruncatedMark)
{
    struct Case {
        const char* name;
        int lines;
        int padding;
        qsizetype expectedLines;
        bool truncated;
    };
    const qsizetype wideLines = LogQueryService::kMostChars / 50000;
    for (const Case& c : {Case{"AtTheLineCap", int(LogQueryService::kMostLines), 0, LogQueryService::kMostLines, false},
                          Case{"PastTheLineCap", int(LogQueryService::kMostLines) + 3, 0, LogQueryService::kMostLines, true},
                          Case{"PastTheCharacterCap", int(wideLines) + 5, 50000, wideLines - 1, true}}) {
        QStringList lines;
        for (int i = 0; i < c.lines; ++i)
            lines << Stamp(QDateTime(kDay, QTime(0, 0).addMSecs(i))) + QString(c.padding, QLatin1Char('x'));
        WriteDay(kDay, lines);
        const LogQueryService::Range range = query.ReadRange(QDateTime(kDay, QTime(0, 0)), QDateTime(kDay, QTime(23, 0)));
        EXPECT_EQ(range.text, lines.mid(0, c.expectedLines).join('\n')) << c.name;
        EXPECT_EQ(range.truncated, c.truncated) << c.name;
        EXPECT_LT(range.text.size(), LogQueryService::kMostChars) << c.name;
    }
}

TEST_F(LogQueryServiceTest, ACancelledReadStopsTruncated)
{
    WriteDay(kDay, Lines(kDay, {"10:00:00.000"}));
    const std::atomic_bool cancelled{true};
    const LogQueryService::Range range = query.ReadRange(QDateTime(kDay, QTime(0, 0)), QDateTime(kDay, QTime(23, 0)), &cancelled);
    EXPECT_TRUE(range.text.isEmpty());
    EXPECT_TRUE(range.truncated);
}

TEST_F(LogQueryServiceTest, ReaderAnswersOnItsOwnThreadAndNeverOnceGone)
{
    WriteDay(kDay, Lines(kDay, {"10:00:00.000"}));
    const QDateTime start(kDay, QTime(0, 0)), end(kDay, QTime(23, 0));
    QThread* answeredOn = nullptr;
    LogQueryService::Range answer;
    bool late = false;
    {
        LogRangeReader reader;
        ASSERT_TRUE(reader.Start(1, start, end, [&](const LogQueryService::Range& range) {
            answeredOn = QThread::currentThread();
            answer = range;
        }));
        ASSERT_TRUE(WaitUntil([&] { return answeredOn != nullptr; }));
        EXPECT_EQ(answeredOn, QThread::currentThread());
        EXPECT_EQ(answer.text, Lines(kDay, {"10:00:00.000"}).first());

        ASSERT_TRUE(reader.Start(1, start, end, [&](const LogQueryService::Range&) { late = true; }));
        // Destroyed before its answer can be delivered.
    }
    EXPECT_FALSE(WaitUntil([&] { return late; }, 200));
}

TEST_F(LogQueryServiceTest, TimestampParsing)
{
    QDateTime time(kDay, QTime(1, 2));
    const QDateTime untouched = time;
    const QStringList bads{"", "x [2024-05-06 10:00:00.000]", "[]", "[x]", "[2024-05-06 10:00:00] x",
                           "[2024-05-06 10:00:00.000 x"};
    for (const QString& bad : bads) {
        EXPECT_FALSE(query.TryParseTimestamp(bad, time)) << bad.toStdString();
        EXPECT_EQ(time, untouched);
    }
    ASSERT_TRUE(query.TryParseTimestamp("[2024-05-06 10:00:00.007] rest]", time));
    EXPECT_EQ(time, QDateTime(kDay, QTime(10, 0, 0, 7)));
}

TEST_F(LogQueryServiceTest, RecentLinesComeOldestFirstAcrossDays)
{
    const QDate today = QDate::currentDate();
    const QStringList yesterday = Lines(today.addDays(-1), {"01:00:00.000", "02:00:00.000", "03:00:00.000"});
    const QStringList todays = Lines(today, {"00:00:01.000", "00:00:02.000", "00:00:03.000"});
    WriteDay(today.addDays(-1), yesterday);
    WriteDay(today, todays);

    EXPECT_EQ(query.loadRecentLogs(5), (yesterday.mid(1) + todays).join('\n'));
    EXPECT_EQ(query.loadRecentLogs(2), todays.mid(1).join('\n'));
    EXPECT_EQ(query.loadRecentLogs(100), (yesterday + todays).join('\n'));
    EXPECT_EQ(query.loadRecentLogs(0), QString());
    EXPECT_EQ(query.loadRecentLogs(-1), QString());
}

TEST_F(LogQueryServiceTest, RecentLinesWithNoFilesIsEmpty)
{
    EXPECT_EQ(query.loadRecentLogs(10), QString());
}

TEST_F(LogQueryServiceTest, RecentLinesFromBigFileWidenTheTailWhenItHoldsTooFew)
{
    const QDate today = QDate::currentDate();
    QStringList lines = Lines(today, {"00:00:01.000", "00:00:02.000", "00:00:03.000"});
    // A line longer than the first tail window: the window must grow.
    const QString huge = Stamp(QDateTime(today, QTime(0, 0, 4))) + QString(600 * 1024, QLatin1Char('x'));
    lines << huge;
    WriteDay(today, lines);
    EXPECT_EQ(query.loadRecentLogs(2), lines.mid(2).join('\n'));

    // Several megabytes whose tail alone holds enough lines.
    QStringList many;
    for (int i = 0; i < 40000; ++i)
        many << Stamp(QDateTime(today, QTime(0, 0).addMSecs(i)));
    WriteDay(today, many);
    EXPECT_EQ(query.loadRecentLogs(3), many.mid(many.size() - 3).join('\n'));
}

TEST_F(LogQueryServiceTest, RemoteSourceAnswersEveryQuery)
{
    std::vector<std::pair<QDateTime, QDateTime>> asked;
    QString answer = "a\n\nb\nc\n";
    LogQueryService::SetRemoteSource([&](const QDateTime& start, const QDateTime& end) {
        asked.emplace_back(start, end);
        return answer;
    });
    ASSERT_TRUE(LogQueryService::HasRemoteSource());
    WriteDay(kDay, Lines(kDay, {"10:00:00.000"}));

    const QDateTime start(kDay, QTime(11, 0)), end(kDay, QTime(9, 0));
    EXPECT_EQ(query.loadLogsInRange(start, end), answer) << "the answer is passed on unchanged";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(start, end)) << "the range is passed on unchanged";
    EXPECT_EQ(query.loadLogsInRange(QDateTime(), end), QString());
    EXPECT_EQ(asked.size(), 1u);

    const QDateTime before = QDateTime::currentDateTime();
    EXPECT_EQ(query.loadRecentLogs(2), "b\nc");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_GE(asked[1].second, before);
    EXPECT_EQ(asked[1].first.secsTo(asked[1].second), 24 * 3600);
    EXPECT_EQ(query.loadRecentLogs(100), "a\nb\nc");

    LogQueryService::SetRemoteSource({});
    EXPECT_FALSE(LogQueryService::HasRemoteSource());
    EXPECT_EQ(query.loadLogsInRange(end, start), Lines(kDay, {"10:00:00.000"}).first());
}

}  // namespace

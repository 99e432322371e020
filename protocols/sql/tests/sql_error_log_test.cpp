// Repeated errors of one SQL protocol folded into a line an interval.
#include "sql_error_log.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

// Readable texts in failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

TEST(SqlErrorLog, RepeatsAreHeldForADoublingWindowAndWrittenWithTheirCountAndValues)
{
    qint64 now = 0;
    QStringList lines;
    SqlErrorLog log([&](const QString& message, const QString& details,
                        const QString& code) { lines << QStringLiteral("%1|%2|%3").arg(message, code, details); },
                    [&] { return now; });
    const QString insert = QStringLiteral("Failed to insert value into SQL table");
    const QString read = QStringLiteral("Failed to read existing SQL tag metadata row");

    // The first of a kind at once; its repeats, over other tables and
    // counts, held back; another code or reason is another kind.
    log.Report(insert, "tables=2 (a, b) values=5 database=d error=refused", "2002");
    log.Report(insert, "table=bad error=no such column database=d values=4", "1054");
    log.Report(read, "tables=1 (a) error=gone", "");
    now = 100;
    log.Report(insert, "tables=1 (c) values=1 database=d error=refused", "2002");
    log.Report(read, "tables=3 (a, b, c) error=gone", "");
    now = 200;
    log.Report(insert, "tables=1 (d) values=2 database=d error=refused", "2002");
    EXPECT_EQ(lines, QStringList({insert + "|2002|tables=2 (a, b) values=5 database=d error=refused",
                                  insert + "|1054|table=bad error=no such column database=d values=4",
                                  read + "||tables=1 (a) error=gone"}));
    lines.clear();

    now = SqlErrorLog::kFirstWindowMs - 1;
    log.Flush(false);
    EXPECT_TRUE(lines.isEmpty());
    now = SqlErrorLog::kFirstWindowMs;
    log.Flush(false);
    lines.sort();
    EXPECT_EQ(lines, QStringList({insert + "|2002|repeated=2 seconds=1 values=3 database=d error=refused",
                                  read + "||repeated=1 seconds=1 error=gone"}));
    lines.clear();

    // The window doubled: a repeat within it is held, one after it shows.
    now += 2 * SqlErrorLog::kFirstWindowMs - 1;
    log.Report(insert, "tables=1 (e) values=7 database=d error=refused", "2002");
    EXPECT_TRUE(lines.isEmpty());
    now += 1;
    log.Flush(false);
    EXPECT_EQ(lines, QStringList({insert + "|2002|repeated=1 seconds=1 values=7 database=d error=refused"}));
    now += 4 * SqlErrorLog::kFirstWindowMs;
    log.Report(insert, "tables=1 (f) values=1 database=d error=refused", "2002");
    EXPECT_EQ(lines.last(), insert + "|2002|tables=1 (f) values=1 database=d error=refused");

    // A stop writes what is held, whenever its window would end.
    log.Report(insert, "tables=1 (a) values=9 database=d error=refused", "2002");
    log.Flush(true);
    EXPECT_EQ(lines.last(), insert + "|2002|repeated=1 seconds=0 values=9 database=d error=refused");
    const qsizetype written = lines.size();
    log.Flush(true);
    EXPECT_EQ(lines.size(), written);
}

TEST(SqlErrorLog, AnErrorHundredsOfTimesASecondCostsAFewLinesAndKeepsItsCount)
{
    qint64 now = 0;
    qint64 reports = 0;
    QStringList lines;
    SqlErrorLog log([&](const QString&, const QString& details, const QString&) { lines << details; },
                    [&] { return now; });
    for (; now < 10000; now += 6, ++reports)
        log.Report("Failed to insert value into SQL table", "tables=1 (a) values=1 database=d error=refused", "2002");
    log.Flush(true);
    EXPECT_LE(lines.size(), 8) << lines.join('\n').toStdString();
    qint64 values = 0;
    for (const QString& line : lines)
        values += QRegularExpression("values=(\\d+)").match(line).captured(1).toLongLong();
    EXPECT_EQ(values, reports);
}

TEST(SqlErrorLog, KindsBeyondTheBoundAreWrittenOutRatherThanHeld)
{
    qint64 now = 0;
    int written = 0;
    SqlErrorLog log([&](const QString&, const QString&, const QString&) { ++written; }, [&] { return now; });
    for (qsizetype i = 0; i < SqlErrorLog::kMostKinds; ++i) {
        log.Report("m", QStringLiteral("table=t%1 error=e").arg(i), "");
        log.Report("m", QStringLiteral("table=t%1 error=e").arg(i), "");
    }
    EXPECT_EQ(written, SqlErrorLog::kMostKinds);
    // One more kind: every repeat held is written, then the new one.
    log.Report("m", "table=new error=e", "");
    EXPECT_EQ(written, 2 * SqlErrorLog::kMostKinds + 1);
}

}  // namespace

// Repeated errors of one SQL protocol folded into a line an interval.
#include "sql_error_log.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

// Readable texts in failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

TEST(SqlErrorLog, RepeatsAreFoldedIntoALineAnIntervalThatAddsUpTheirValues)
{
    qint64 now = 0;
    QStringList lines;
    SqlErrorLog log([&](const QString& message, const QString& details,
                        const QString& code) { lines << QStringLiteral("%1|%2|%3").arg(message, code, details); },
                    [&] { return now; });
    const QString insert = QStringLiteral("Failed to insert value into SQL table");

    // The first of a kind at once; its repeats, over other tables and
    // counts, held back; another reason is another kind.
    log.Report(insert, "tables=2 (a, b) values=5 database=d error=refused", "2002");
    log.Report(insert, "table=bad error=no such column database=d values=4", "1054");
    log.Report("Failed to read existing SQL tag metadata row", "tables=1 (a) error=gone", "");
    for (int i = 1; i <= 3; ++i) {
        now = i * 1000;
        log.Report(insert, QStringLiteral("tables=1 (c%1) values=%1 database=d error=refused").arg(i), "2002");
    }
    log.Report("Failed to read existing SQL tag metadata row", "tables=3 (a, b, c) error=gone", "");
    EXPECT_EQ(lines, QStringList({insert + "|2002|tables=2 (a, b) values=5 database=d error=refused",
                                  insert + "|1054|table=bad error=no such column database=d values=4",
                                  "Failed to read existing SQL tag metadata row||tables=1 (a) error=gone"}));
    lines.clear();

    now = 9999;
    log.Flush(false);
    EXPECT_TRUE(lines.isEmpty());
    now = 10000;
    log.Flush(false);
    lines.sort();
    EXPECT_EQ(lines, QStringList({insert + "|2002|repeated=3 seconds=10 values=6 database=d error=refused",
                                  "Failed to read existing SQL tag metadata row||repeated=1 seconds=10 error=gone"}));
    lines.clear();

    // A kind quiet for a whole interval is forgotten: it shows at once again.
    now = 20000;
    log.Flush(false);
    EXPECT_TRUE(lines.isEmpty());
    log.Report(insert, "tables=1 (a) values=1 database=d error=refused", "2002");
    EXPECT_EQ(lines.size(), 1);

    // A stop writes what is held, whenever its interval would end.
    now = 21000;
    log.Report(insert, "tables=1 (a) values=7 database=d error=refused", "2002");
    log.Flush(true);
    EXPECT_EQ(lines.last(), insert + "|2002|repeated=1 seconds=1 values=7 database=d error=refused");
    log.Flush(true);
    EXPECT_EQ(lines.size(), 2);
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

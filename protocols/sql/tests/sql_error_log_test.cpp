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
    EXPECT_EQ(lines, QStringList({insert + "|2002|repeated=2 seconds=1 tables=2 values=3 database=d error=refused",
                                  read + "||repeated=1 seconds=1 tables=3 error=gone"}));
    lines.clear();

    // The window doubled: a repeat within it is held, one after it shows.
    now += 2 * SqlErrorLog::kFirstWindowMs - 1;
    log.Report(insert, "tables=1 (e) values=7 database=d error=refused", "2002");
    EXPECT_TRUE(lines.isEmpty());
    now += 1;
    log.Flush(false);
    EXPECT_EQ(lines, QStringList({insert + "|2002|repeated=1 seconds=1 tables=1 values=7 database=d error=refused"}));
    now += 4 * SqlErrorLog::kFirstWindowMs;
    log.Report(insert, "tables=1 (f) values=1 database=d error=refused", "2002");
    EXPECT_EQ(lines.last(), insert + "|2002|tables=1 (f) values=1 database=d error=refused");

    // A stop writes what is held, whenever its window would end.
    log.Report(insert, "tables=1 (a) values=9 database=d error=refused", "2002");
    log.Flush(true);
    EXPECT_EQ(lines.last(), insert + "|2002|repeated=1 seconds=0 tables=1 values=9 database=d error=refused");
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

// A server that refuses every statement fails every table on its own: the
// lines that differ only by the table they name (in their code, details or
// quoted in the server's reason) are one kind, their summary counting the
// tables, whatever shape the line gives its table and however it is spelt.
TEST(SqlErrorLog, LinesThatDifferOnlyByTheirTableAreOneKindThatCountsItsTables)
{
    struct Case {
        const char* name;
        QString message;
        // %1 the table.
        QString details;
        QString code;
        QString summary;
    };
    const QList<Case> cases{
        {"insert refused", "Failed to insert value into SQL table",
         "table=%1 error=cannot execute INSERT in a read-only transaction database=d values=3", "25006",
         "25006|repeated=199 seconds=1 tables=199 values=597 error=cannot execute INSERT in a read-only transaction "
         "database=d"},
        {"index refused, names quoted in the reason", "Failed to create SQL dashboard-history timestamp index",
         "table=%1 index=%1_timestamp_utc_idx error=permission denied for table \"%1\" (`d`.`%1_timestamp_utc_idx`)",
         "42501",
         "42501|repeated=199 seconds=1 tables=199 error=permission denied for table \"<table>\" (`d`.`<index>`)"},
        {"table in the code, with a value", "Failed to update SQL tag metadata incrementally", "",
         "table=%1 value=12.5", "|repeated=199 seconds=1 tables=199"},
        {"tables listed, the rest counted", "Failed to read existing SQL tag metadata row",
         "tables=40 (%1, b, 38 more) error=gone", "", "|repeated=199 seconds=1 tables=200 error=gone"},
    };
    for (const Case& each : cases) {
        qint64 now = 0;
        QStringList lines;
        SqlErrorLog log([&](const QString&, const QString& details,
                            const QString& code) { lines << QStringLiteral("%1|%2").arg(code, details); },
                        [&] { return now; });
        // Names with spaces, and one that is a word of the reason.
        for (int i = 0; i < 200; ++i) {
            const QString table = i == 7 ? QStringLiteral("read") : QStringLiteral("Line %1 Temp").arg(i);
            log.Report(each.message, QString(each.details).replace("%1", table), QString(each.code).replace("%1", table));
        }
        now = SqlErrorLog::kFirstWindowMs;
        log.Flush(false);
        ASSERT_EQ(lines.size(), 2) << each.name << "\n" << lines.join('\n').toStdString();
        EXPECT_EQ(lines[1], each.summary) << each.name;
    }
}

TEST(SqlErrorLog, KindsBeyondTheBoundAreWrittenOutRatherThanHeld)
{
    qint64 now = 0;
    int written = 0;
    SqlErrorLog log([&](const QString&, const QString&, const QString&) { ++written; }, [&] { return now; });
    for (qsizetype i = 0; i < SqlErrorLog::kMostKinds; ++i) {
        log.Report("m", QStringLiteral("table=t error=e%1").arg(i), "");
        log.Report("m", QStringLiteral("table=t error=e%1").arg(i), "");
    }
    EXPECT_EQ(written, SqlErrorLog::kMostKinds);
    // One more kind: every repeat held is written, then the new one.
    log.Report("m", "table=t error=new", "");
    EXPECT_EQ(written, 2 * SqlErrorLog::kMostKinds + 1);
}

}  // namespace

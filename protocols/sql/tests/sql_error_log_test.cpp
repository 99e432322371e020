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
// lines that differ only by the table they name are one kind, their
// summary counting the tables, whatever shape the line gives its table and
// however it is spelt. The server names the table (and index, file, row)
// in its reason in its own ways: quoted or bare, at the start, middle or
// end, schema-qualified, or as a file's number; the summary gives the
// reason with them left out.
TEST(SqlErrorLog, LinesThatDifferOnlyByTheirTableAreOneKindThatCountsItsTables)
{
    struct Case {
        const char* name;
        QString message;
        // %1 the table, %2 a number that differs from table to table.
        QString details;
        QString code;
        QString summary;
    };
    const QString insert = QStringLiteral("Failed to insert value into SQL table");
    const auto refused = [](const QString& reason) { return "table=%1 error=" + reason + " database=d values=3"; };
    const QList<Case> cases{
        {"insert refused", insert, refused("cannot execute INSERT in a read-only transaction"), "25006",
         "25006|repeated=199 seconds=1 tables=199 values=597 error=cannot execute INSERT in a read-only transaction "
         "database=d"},
        {"index refused, names quoted in the reason", "Failed to create SQL dashboard-history timestamp index",
         "table=%1 index=%1_timestamp_utc_idx error=permission denied for table \"%1\" (`d`.`%1_timestamp_utc_idx`)",
         "42501",
         "42501|repeated=199 seconds=1 tables=199 error=permission denied for table \"<table>\" (`d`.`<index>`)"},
        {"index and table, bare", "Failed to create SQL dashboard-history timestamp index",
         "table=%1 index=%1_timestamp_utc_idx error=must be owner of table %1 (index %1_timestamp_utc_idx)", "42501",
         "42501|repeated=199 seconds=1 tables=199 error=must be owner of table <table> (index <index>)"},
        {"table in the code", "Failed to flush heavy SQL tag metadata refresh", "", "table=%1",
         "|repeated=199 seconds=1 tables=199"},
        {"tables listed, the rest counted", "Failed to read existing SQL tag metadata row",
         "tables=40 (%1, b, 38 more) error=gone", "", "|repeated=199 seconds=1 tables=200 error=gone"},
        {"PostgreSQL, bare, at the end", insert, refused("permission denied for table %1"), "42501",
         "42501|repeated=199 seconds=1 tables=199 values=597 error=permission denied for table <table> database=d"},
        {"PostgreSQL, quoted", insert, refused("relation \"%1\" does not exist"), "42P01",
         "42P01|repeated=199 seconds=1 tables=199 values=597 error=relation \"<table>\" does not exist database=d"},
        {"PostgreSQL, a file by number", insert,
         refused("could not extend file \"base/16384/%2\": No space left on device"), "53100",
         "53100|repeated=199 seconds=1 tables=199 values=597 error=could not extend file \"base/16384/<n>\": No "
         "space left on device database=d"},
        {"MariaDB, quoted in the middle", insert, refused("The table '%1' is full"), "1114",
         "1114|repeated=199 seconds=1 tables=199 values=597 error=The table '<table>' is full database=d"},
        {"MariaDB, schema-qualified, with the user", insert,
         refused("INSERT command denied to user 'kv'@'localhost' for table `d`.`%1`"), "1142",
         "1142|repeated=199 seconds=1 tables=199 values=597 error=INSERT command denied to user 'kv'@'localhost' "
         "for table `d`.`<table>` database=d"},
        {"MariaDB, at the start, an error number kept", insert,
         refused("%1: Got error 28 \"No space left on device\" from storage engine at row %2"), "1030",
         "1030|repeated=199 seconds=1 tables=199 values=597 error=<table>: Got error 28 \"No space left on device\" "
         "from storage engine at row <n> database=d"},
    };
    for (const Case& each : cases) {
        qint64 now = 0;
        QStringList lines;
        SqlErrorLog log([&](const QString&, const QString& details,
                            const QString& code) { lines << QStringLiteral("%1|%2").arg(code, details); },
                        [&] { return now; });
        // Names of letters and digits, names with spaces, and one that is
        // a word of a reason.
        for (int i = 0; i < 200; ++i) {
            const QString table = i == 7 ? QStringLiteral("read")
                                  : i % 2 ? QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0'))
                                          : QStringLiteral("Line %1 Temp").arg(i);
            const auto named = [&](const QString& text) {
                return QString(text).replace("%1", table).replace("%2", QString::number(24576 + i));
            };
            log.Report(each.message, named(each.details), named(each.code));
        }
        now = SqlErrorLog::kFirstWindowMs;
        log.Flush(false);
        ASSERT_EQ(lines.size(), 2) << each.name << "\n" << lines.mid(0, 5).join('\n').toStdString();
        EXPECT_EQ(lines[1], each.summary) << each.name;
    }
}

// Another code, or another reason, is another fault, though it names the
// same table.
TEST(SqlErrorLog, AnotherCodeOrReasonIsAnotherKind)
{
    QStringList lines;
    SqlErrorLog log([&](const QString&, const QString&, const QString& code) { lines << code; }, [] { return 0; });
    const QString message = QStringLiteral("Failed to insert value into SQL table");
    log.Report(message, "table=t1 error=permission denied for table t1", "42501");
    log.Report(message, "table=t1 error=permission denied for table t1", "42502");
    log.Report(message, "table=t1 error=relation \"t1\" does not exist", "42501");
    log.Report(message, "table=t2 error=permission denied for table t2", "42501");
    EXPECT_EQ(lines, QStringList({"42501", "42502", "42501"}));
}

// A batch's line names a few of its tables and counts the rest; the
// reason may name one of the rest. Given all the tables the line
// concerns, the log hides that one too and its summaries count every
// distinct table of the window, not the most one line concerned.
TEST(SqlErrorLog, SummariesCountEveryTableTheRepeatsConcerned)
{
    qint64 now = 0;
    QStringList lines;
    SqlErrorLog log([&](const QString&, const QString& details, const QString&) { lines << details; },
                    [&] { return now; });
    constexpr int kTables = 5000;
    constexpr int kPerLine = 1250;
    QStringList all;
    for (int i = 0; i < kTables; ++i)
        all << QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0'));
    // Four batches of a quarter of the tables each, twice over.
    for (int round = 0; round < 2; ++round) {
        for (int first = 0; first < kTables; first += kPerLine) {
            const QStringList batch = all.mid(first, kPerLine);
            log.Report("Failed to insert value into SQL table",
                       QStringLiteral("tables=%1 (%2, %3 more) values=%1 database=d error=permission denied for "
                                      "table %4")
                           .arg(kPerLine)
                           .arg(batch.mid(0, 10).join(", "))
                           .arg(kPerLine - 10)
                           .arg(batch[kPerLine - 1 - round]),
                       "42501", batch);
        }
    }
    log.Flush(true);
    EXPECT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("repeated=7 seconds=0 tables=5000 values=8750 database=d error=permission "
                                           "denied for table <table>"));
}

TEST(SqlErrorLog, KindsBeyondTheBoundAreWrittenOutRatherThanHeld)
{
    qint64 now = 0;
    int written = 0;
    SqlErrorLog log([&](const QString&, const QString&, const QString&) { ++written; }, [&] { return now; });
    // Kinds of as many codes: the server's code is kept whole.
    for (qsizetype i = 0; i < SqlErrorLog::kMostKinds; ++i) {
        log.Report("m", "table=t error=e", QString::number(i));
        log.Report("m", "table=t error=e", QString::number(i));
    }
    EXPECT_EQ(written, SqlErrorLog::kMostKinds);
    // One more kind: every repeat held is written, then the new one.
    log.Report("m", "table=t error=new", "");
    EXPECT_EQ(written, 2 * SqlErrorLog::kMostKinds + 1);
}

}  // namespace

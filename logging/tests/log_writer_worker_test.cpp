#include "any_thread_timer.h"
#include "log_test_support.h"
#include "log_writer_worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

const QString kDayFormat = QStringLiteral("yyyy-MM-dd");
const QString kHourFormat = QStringLiteral("yyyy-MM-dd_HH");

QDateTime CurrentHourStart()
{
    QDateTime hour = QDateTime::currentDateTime();
    hour.setTime(QTime(hour.time().hour(), 0));
    return hour;
}

class LogWriterWorkerTest : public LogRootFixture {
protected:
    QString DailyPath(const QDate& day) const { return Path("daily/" + day.toString(kDayFormat) + ".log"); }

    QString HotPath(const QString& protocol, const QDateTime& hour) const
    {
        return Path("protocols/" + LogWriterWorker().SanitizeProtocolName(protocol) + "/"
                    + hour.toString(kHourFormat) + ".log");
    }

    // Writes the events through a started writer and shuts it down.
    void WriteAll(const QList<LogEvent>& events, int retentionDays = 90)
    {
        LogWriterWorker writer;
        writer.Initialize();
        writer.SetRetentionDays(retentionDays);
        for (const LogEvent& event : events)
            writer.EnqueueEvent(event);
        writer.Shutdown();
    }
};

TEST_F(LogWriterWorkerTest, WritesDailyAndHourlyFilesAndAppendsAfterRestart)
{
    const QDateTime now = QDateTime::currentDateTime();
    const LogEvent first = StatusEvent(QStringLiteral("Pump 1"), now, QStringLiteral("Connected"));
    const LogEvent second = StatusEvent(QStringLiteral("Pump 1"), now, QStringLiteral("Disconnected"));
    WriteAll({first});
    WriteAll({second});

    const QStringList expected{first.ToLine(), second.ToLine()};
    EXPECT_EQ(ReadLines(DailyPath(now.date())), expected);
    const QString hot = Path("protocols/phex_50756d702031/" + CurrentHourStart().toString(kHourFormat) + ".log");
    EXPECT_EQ(ReadLines(hot), expected);
    EXPECT_TRUE(ReadAll(hot).endsWith('\n'));
}

// Lines of every length, long ones past a file's buffer among them, and of
// three protocols in turn: each file gets its lines whole and in the order
// they were handed in, however the batches and the buffers cut them.
TEST_F(LogWriterWorkerTest, LinesKeepTheirOrderInTheDailyAndEveryHourlyFile)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList protocols{"A", "B", QString::fromUtf8("Bomba ñ")};
    QByteArray daily;
    QMap<QString, QByteArray> hourly;
    LogWriterWorker writer;
    writer.Initialize();
    for (int i = 0; i < 20000; ++i) {
        const QString& protocol = protocols[i % protocols.size()];
        LogEvent event = StatusEvent(protocol, now, QString::number(i));
        if (i % 997 == 0)
            event.status += QString(4000, QChar(0x20ac));  // 12 KB of "€" in UTF-8
        if (i % 1999 == 0) {
            event.type = LogEventType::Error;
            event.message = event.details = event.code = event.status;  // one line of 36 KB
        }
        const QByteArray line = event.ToLine().toUtf8() + '\n';
        daily += line;
        hourly[protocol] += line;
        writer.EnqueueEvent(event);
        if (i == 10000)
            ASSERT_TRUE(WaitUntil([&] { return QFileInfo(DailyPath(now.date())).size() > 0; }));
    }
    writer.Shutdown();

    EXPECT_TRUE(ReadAll(DailyPath(now.date())) == daily);
    for (const QString& protocol : protocols)
        EXPECT_TRUE(ReadAll(HotPath(protocol, CurrentHourStart())) == hourly[protocol]) << protocol.toStdString();
}

// Text from a peer need not be valid UTF-16: a lone surrogate reaches the
// files as the replacement character, so that they stay valid UTF-8.
TEST_F(LogWriterWorkerTest, LoneSurrogatesAreWrittenAsReplacementCharacters)
{
    const QDateTime now = QDateTime::currentDateTime();
    LogEvent event = StatusEvent("P", now, QString());
    event.status = QString(QChar(0xd800)) + "a" + QChar(0xdc00) + QChar(0xd83d) + QChar(0xde00) + QChar(0xd800);
    WriteAll({event});

    const QByteArray written = ReadAll(DailyPath(now.date()));
    EXPECT_TRUE(written.endsWith("status=\xef\xbf\xbd" "a" "\xef\xbf\xbd" "\xf0\x9f\x98\x80" "\xef\xbf\xbd\n"))
        << written.toStdString();
}

// A flood must not wait in memory for the next period: a megabyte queued
// is written at once, and again for the next megabyte.
TEST_F(LogWriterWorkerTest, AFloodIsWrittenBeforeTheNextPeriod)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString status(1000, QLatin1Char('x'));
    LogWriterWorker writer;  // not initialized: no timer writes
    qint64 written = 0;
    for (int flood = 0; flood < 2; ++flood) {
        for (int i = 0; i < 1100; ++i)
            writer.EnqueueEvent(StatusEvent("P", now, status));
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo(DailyPath(now.date())).size() > written + 1000000; }))
            << "flood " << flood;
        written = QFileInfo(DailyPath(now.date())).size();
    }
    writer.Shutdown();
    EXPECT_EQ(ReadLines(DailyPath(now.date())).size(), 2200);
}

// An idle writer has no timer running, so it never wakes; a line logged
// reaches its file without a stop, and the timers go quiet again after it.
TEST_F(LogWriterWorkerTest, TimersRunOnlyWhileALineWaitsToBeWrittenOrHandedOn)
{
    const QDateTime now = QDateTime::currentDateTime();
    LogWriterWorker writer;
    writer.Initialize();
    const auto anyTimerRunning = [&writer] {
        const QList<QTimer*> timers = writer.findChildren<QTimer*>();
        const QList<AnyThreadTimer*> periods = writer.findChildren<AnyThreadTimer*>();
        return std::any_of(timers.cbegin(), timers.cend(), [](const QTimer* timer) { return timer->isActive(); })
               || std::any_of(periods.cbegin(), periods.cend(), [](const AnyThreadTimer* t) { return t->IsActive(); });
    };
    ASSERT_EQ(writer.findChildren<QTimer*>().size(), 1);
    ASSERT_EQ(writer.findChildren<AnyThreadTimer*>().size(), 1);
    EXPECT_FALSE(anyTimerRunning());

    for (int round = 0; round < 2; ++round) {
        const LogEvent event = StatusEvent("P", now, QString::number(round));
        writer.EnqueueEvent(event);
        ASSERT_TRUE(WaitUntil([&] { return ReadLines(DailyPath(now.date())).contains(event.ToLine()); }, 30000))
            << "round " << round;
        EXPECT_TRUE(WaitUntil([&] { return !anyTimerRunning(); }, 30000)) << "round " << round;
    }
    writer.Shutdown();
}

// A line handed in from another thread wakes the writer's thread when its
// period ends and when it is handed to the file, and not also to start the
// period. The wake-ups are the thread's waits, as the kernel counts them.
TEST_F(LogWriterWorkerTest, ALineFromAnotherThreadWakesTheWriterOnlyToWriteItAndHandItOn)
{
    const QDateTime now = QDateTime::currentDateTime();
    QThread thread;
    auto* writer = new LogWriterWorker;
    writer->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, writer, &QObject::deleteLater);
    thread.start();
    pid_t writerThread = 0;
    QMetaObject::invokeMethod(
        writer,
        [&] {
            writer->Initialize();
            writerThread = gettid();
        },
        Qt::BlockingQueuedConnection);
    const QString task = QStringLiteral("/proc/self/task/%1/").arg(writerThread);
    const auto waiting = [&] {
        const QList<QByteArray> fields = ReadAll(task + "stat").split(' ');
        return fields.size() > 2 && fields[2] == "S";
    };
    const auto waits = [&] {
        for (const QByteArray& line : ReadAll(task + "status").split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        return -1LL;
    };
    ASSERT_TRUE(WaitUntil(waiting));
    const qint64 before = waits();

    const LogEvent event = StatusEvent("P", now, QStringLiteral("once"));
    writer->EnqueueEvent(event);
    ASSERT_TRUE(WaitUntil([&] { return ReadLines(DailyPath(now.date())).contains(event.ToLine()); }, 30000));
    ASSERT_TRUE(WaitUntil(waiting));
    EXPECT_EQ(waits() - before, 2);

    QMetaObject::invokeMethod(writer, &LogWriterWorker::Shutdown, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

TEST_F(LogWriterWorkerTest, ProtocolsDifferingInCaseGetTheirOwnDirectories)
{
    const QDateTime now = QDateTime::currentDateTime();
    WriteAll({StatusEvent("Pump", now, "a"), StatusEvent("pump", now, "b"), StatusEvent("", now, "c")});

    const QStringList dirs = QDir(Path("protocols")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(dirs, (QStringList{"phex_", "phex_50756d70", "phex_70756d70"}));
    EXPECT_EQ(ReadLines(HotPath("pump", CurrentHourStart())).size(), 1);
    EXPECT_EQ(ReadLines(DailyPath(now.date())).size(), 3);
}

TEST_F(LogWriterWorkerTest, LateEventOfPreviousDayGoesToThatDaysFile)
{
    const QDate today = QDate::currentDate();
    const QDate yesterday = today.addDays(-1);
    const QDateTime lastOfYesterday(yesterday, QTime(23, 59, 59, 999));
    const QDateTime firstOfToday(today, QTime(0, 0, 1));
    WriteAll({StatusEvent("P", firstOfToday, "1"), StatusEvent("P", lastOfYesterday, "2"),
              StatusEvent("P", firstOfToday, "3"), LogEvent()});

    EXPECT_EQ(ReadLines(DailyPath(yesterday)), QStringList{StatusEvent("P", lastOfYesterday, "2").ToLine()});
    EXPECT_EQ(ReadLines(DailyPath(today)).size(), 2);
}

TEST_F(LogWriterWorkerTest, DailyRetentionRunsAtDayChangeAndStopNotAtStart)
{
    const QDate today = QDate::currentDate();
    ASSERT_TRUE(QDir().mkpath(Path("daily")));
    const QString old = DailyPath(today.addDays(-120));
    ASSERT_TRUE(WriteFile(old, "old\n"));

    LogWriterWorker writer;
    writer.Initialize();
    writer.SetRetentionDays(90);
    writer.EnqueueEvent(StatusEvent("P", QDateTime::currentDateTime(), "up"));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(DailyPath(today)); }));
    EXPECT_TRUE(QFileInfo::exists(old)) << "no cleanup at start";

    writer.EnqueueEvent(StatusEvent("P", QDateTime(today.addDays(-1), QTime(12, 0)), "late"));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(DailyPath(today.addDays(-1))); }));
    EXPECT_FALSE(QFileInfo::exists(old)) << "cleanup at the change of day";

    ASSERT_TRUE(WriteFile(old, "old again\n"));
    writer.Shutdown();
    EXPECT_FALSE(QFileInfo::exists(old)) << "cleanup at the orderly stop";
}

TEST_F(LogWriterWorkerTest, ShutdownWithoutInitializeWritesQueueButCleansNothing)
{
    ASSERT_TRUE(QDir().mkpath(Path("daily")));
    const QString old = DailyPath(QDate::currentDate().addDays(-400));
    ASSERT_TRUE(WriteFile(old, "old\n"));

    LogWriterWorker writer;
    writer.SetRetentionDays(90);
    writer.EnqueueEvent(StatusEvent("P", QDateTime::currentDateTime(), "queued"));
    writer.Shutdown();
    writer.Shutdown();
    writer.Initialize();

    EXPECT_EQ(ReadLines(DailyPath(QDate::currentDate())).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(old));
}

struct DailyRetentionCase {
    int retentionDays;
    QStringList kept;
};

void PrintTo(const DailyRetentionCase& c, std::ostream* os)
{
    *os << "retention " << c.retentionDays << " days";
}

class DailyRetentionTest : public LogWriterWorkerTest, public testing::WithParamInterface<DailyRetentionCase> {};

TEST_P(DailyRetentionTest, DeletesOnlyDatedFilesBeforeCutoff)
{
    const QStringList names{"2024-02-06.log", "2024-02-07.log", "2024-05-05.log", "2024-05-06.log",
                            "notes.log", "2024-13-01.log", "2020-01-01.txt"};
    ASSERT_TRUE(QDir().mkpath(Path("daily")));
    for (const QString& name : names)
        ASSERT_TRUE(WriteFile(Path("daily/" + name), "x\n"));

    LogWriterWorker writer;
    writer.SetRetentionDays(GetParam().retentionDays);
    writer.CleanupDailyLogs(QDate(2024, 5, 6));

    QStringList kept = QDir(Path("daily")).entryList(QDir::Files, QDir::Name);
    QStringList expected = GetParam().kept;
    expected.sort();
    EXPECT_EQ(kept, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, DailyRetentionTest,
    testing::Values(
        DailyRetentionCase{90, {"2024-02-07.log", "2024-05-05.log", "2024-05-06.log", "notes.log",
                                "2024-13-01.log", "2020-01-01.txt"}},
        DailyRetentionCase{1, {"2024-05-06.log", "notes.log", "2024-13-01.log", "2020-01-01.txt"}},
        DailyRetentionCase{0, {"2024-02-06.log", "2024-02-07.log", "2024-05-05.log", "2024-05-06.log",
                               "notes.log", "2024-13-01.log", "2020-01-01.txt"}},
        DailyRetentionCase{-3, {"2024-02-06.log", "2024-02-07.log", "2024-05-05.log", "2024-05-06.log",
                                "notes.log", "2024-13-01.log", "2020-01-01.txt"}}),
    [](const testing::TestParamInfo<DailyRetentionCase>& info) {
        return "Days" + std::to_string(info.index) + "_" + std::to_string(std::abs(info.param.retentionDays));
    });

TEST_F(LogWriterWorkerTest, HourlyFilesAreDeletedOnceTheirHourBeganMoreThanADayAgo)
{
    const QString dir = Path("protocols/phex_50");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + "/2024-05-05_10.log";
    const QString garbage = dir + "/2024-05-05_xx.log";
    ASSERT_TRUE(WriteFile(garbage, "x\n"));

    LogWriterWorker writer;
    ASSERT_TRUE(WriteFile(file, "x\n"));
    writer.CleanupHotLogsForProtocol("P", QDateTime(QDate(2024, 5, 6), QTime(9, 30)));
    EXPECT_TRUE(QFileInfo::exists(file));
    writer.CleanupHotLogsForProtocol("P", QDateTime(QDate(2024, 5, 6), QTime(10, 0)));
    EXPECT_TRUE(QFileInfo::exists(file)) << "exactly 24 hours is kept";
    writer.CleanupAllHotLogs(QDateTime(QDate(2024, 5, 6), QTime(10, 30)));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo::exists(garbage));
    EXPECT_TRUE(QFileInfo::exists(dir)) << "the directory stays";
}

TEST_F(LogWriterWorkerTest, WritingAProtocolsLinesDeletesItsHourlyFilesOfTheDayBefore)
{
    const QString dir = Path("protocols/phex_50");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString old = dir + "/" + QDateTime::currentDateTime().addDays(-2).toString(kHourFormat) + ".log";
    ASSERT_TRUE(WriteFile(old, "x\n"));

    LogWriterWorker writer;
    writer.Initialize();
    writer.EnqueueEvent(StatusEvent("P", QDateTime::currentDateTime(), "up"));
    EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(old); })) << "before the stop's own cleanup";
    writer.Shutdown();
}

struct SanitizeCase {
    QString name;
    QString directory;
};

void PrintTo(const SanitizeCase& c, std::ostream* os)
{
    *os << '"' << c.name.toStdString() << '"';
}

class SanitizeTest : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTest, NamesDirectory)
{
    const LogWriterWorker writer;
    const QString directory = writer.SanitizeProtocolName(GetParam().name);
    EXPECT_EQ(directory, GetParam().directory);
    EXPECT_EQ(writer.SanitizeProtocolName(directory), directory) << "applying it twice changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeTest,
    testing::Values(SanitizeCase{"Pump 1", "phex_50756d702031"}, SanitizeCase{"", "phex_"},
                    SanitizeCase{"phex_", "phex_"}, SanitizeCase{"phex_00ff", "phex_00ff"},
                    SanitizeCase{"phex_00FF", "phex_00FF"}, SanitizeCase{"phex_0", "phex_706865785f30"},
                    SanitizeCase{"phex_zz", "phex_706865785f7a7a"},
                    SanitizeCase{"../etc", "phex_2e2e2f657463"},
                    SanitizeCase{QString::fromUtf8("Bomba ñ"), "phex_426f6d626120c3b1"}),
    [](const testing::TestParamInfo<SanitizeCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(LogWriterWorkerTest, ClearAllLogsRemovesEverythingAndWritingResumes)
{
    LogWriterWorker writer;
    writer.Initialize();
    writer.EnqueueEvent(StatusEvent("P", QDateTime::currentDateTime(), "before"));
    ASSERT_TRUE(WriteFile(Path("foreign.txt"), "x"));

    EXPECT_TRUE(writer.ClearAllLogs());
    EXPECT_FALSE(QFileInfo::exists(Path("foreign.txt")));
    EXPECT_EQ(QDir(Path("daily")).entryList(QDir::Files).size(), 0);
    EXPECT_TRUE(QFileInfo(Path("protocols")).isDir());

    writer.EnqueueEvent(StatusEvent("P", QDateTime::currentDateTime(), "after"));
    writer.Shutdown();
    const QStringList lines = ReadLines(DailyPath(QDate::currentDate()));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith("status=after"));
    EXPECT_EQ(ReadLines(HotPath("P", CurrentHourStart())).size(), 1);
}

TEST_F(LogWriterWorkerTest, ClearAllLogsCreatesMissingRoot)
{
    LogWriterWorker writer;
    EXPECT_TRUE(writer.ClearAllLogs());
    EXPECT_TRUE(QFileInfo(Path("daily")).isDir());
}

TEST_F(LogWriterWorkerTest, UnusableRootWarnsOnceAndKeepsRunning)
{
    // A regular file where a directory should be defeats even root.
    ASSERT_TRUE(WriteFile(tmp.filePath("blocker"), "x"));
    LogPaths::SetRoot(tmp.filePath("blocker/logs"));

    MessageCapture capture;
    LogWriterWorker writer;
    writer.Initialize();
    for (int i = 0; i < 3; ++i)
        writer.EnqueueEvent(StatusEvent("P", QDateTime::currentDateTime(), "lost"));
    EXPECT_FALSE(writer.ClearAllLogs());
    writer.Shutdown();

    const QStringList messages = capture.Messages();
    // Three at start, one for the directories' files; and the lost lines once.
    EXPECT_EQ(messages.filter("Cannot create the log directory").size(), 4);
    EXPECT_EQ(messages.filter("Log lines are being lost: Cannot create the log directory " + tmp.filePath("blocker/logs/daily")
                              + ": Not a directory").size(),
              1);
}

// A permissive umask, so that only explicit modes keep the logs private.
class OpenUmask {
public:
    OpenUmask() : previous(::umask(0)) {}
    ~OpenUmask() { ::umask(previous); }

private:
    mode_t previous;
};

mode_t ModeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(LogWriterWorkerTest, FoldersAndFilesArePrivateAlsoWhenAnOlderVersionLeftThemOpen)
{
    const OpenUmask umask;
    const QDateTime now = QDateTime::currentDateTime();
    const QString olderDir = Path("protocols/" + LogWriterWorker().SanitizeProtocolName("Old"));
    const QString olderHourly = HotPath("Old", CurrentHourStart());
    ASSERT_TRUE(QDir().mkpath(olderDir) && QDir().mkpath(Path("daily")));
    for (const QString& dir : {root, Path("daily"), Path("protocols"), olderDir})
        ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(WriteFile(DailyPath(now.date()), ""));
    ASSERT_TRUE(WriteFile(olderHourly, ""));
    for (const QString& file : {DailyPath(now.date()), olderHourly})
        ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::Permissions(0x6644)));

    WriteAll({StatusEvent("Old", now, "a"), StatusEvent("New", now, "b")});

    const QString newDir = Path("protocols/" + LogWriterWorker().SanitizeProtocolName("New"));
    for (const QString& dir : {root, Path("daily"), Path("protocols"), olderDir, newDir})
        EXPECT_EQ(ModeOf(dir), 0700u) << dir.toStdString();
    for (const QString& file : {DailyPath(now.date()), olderHourly, HotPath("New", CurrentHourStart())})
        EXPECT_EQ(ModeOf(file), 0600u) << file.toStdString();
    EXPECT_EQ(ReadLines(DailyPath(now.date())).size(), 2);
}

TEST_F(LogWriterWorkerTest, PastTheSizeLimitTheOldestFilesGoFirstAndOneLineSaysSo)
{
    const QByteArray hundredKb(100000, 'x');
    ASSERT_TRUE(QDir().mkpath(Path("daily")) && QDir().mkpath(Path("protocols/phex_50")));
    for (const char* file : {"daily/2024-01-01.log", "protocols/phex_50/2024-01-01_05.log", "daily/2024-01-02.log",
                             "daily/notes.log"})
        ASSERT_TRUE(WriteFile(Path(file), hundredKb));

    LogWriterWorker writer;
    writer.Initialize();
    writer.SetSizeLimit(200000);
    // 300,000 bytes of dated files: the two oldest go, down to nine tenths of the limit.
    EXPECT_FALSE(QFileInfo::exists(Path("daily/2024-01-01.log")));
    EXPECT_FALSE(QFileInfo::exists(Path("protocols/phex_50/2024-01-01_05.log")));
    EXPECT_TRUE(QFileInfo::exists(Path("daily/2024-01-02.log")));
    EXPECT_TRUE(QFileInfo::exists(Path("daily/notes.log"))) << "a file the writer does not name is never removed";

    writer.EnqueueEvent(StatusEvent("P", QDateTime::currentDateTime(), "after"));
    writer.Shutdown();
    const QStringList lines = ReadLines(DailyPath(QDate::currentDate()));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("[protocol name Application] [type=Log] [LEVEL=INFO] status=Removed the 2 oldest "
                                  "log files (200000 bytes) to keep the logs within 200000 bytes"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("status=after"));
}

struct DirNameCase {
    const char* label;
    QString name;
    QString dirName;  // empty: shortened
};

void PrintTo(const DirNameCase& c, std::ostream* os)
{
    *os << c.label;
}

class ProtocolDirNameTest : public testing::TestWithParam<DirNameCase> {};

// Names whose directory name fits keep the one they always had; longer ones
// get one that fits (NAME_MAX, 255 bytes), starting with the hex of their
// first whole characters.
TEST_P(ProtocolDirNameTest, FitsAFileNameAndKeepsEveryNameThatFitsAlready)
{
    const DirNameCase& c = GetParam();
    const QString dirName = LogWriterWorker().SanitizeProtocolName(c.name);
    EXPECT_LE(dirName.toUtf8().size(), 255);
    if (!c.dirName.isEmpty()) {
        EXPECT_EQ(dirName, c.dirName);
        return;
    }
    const QString hex = QString::fromLatin1(c.name.toUtf8().toHex());
    const QString head = dirName.section('_', 1, 1);
    EXPECT_TRUE(dirName.startsWith("phex_" + head + "_")) << dirName.toStdString();
    EXPECT_TRUE(hex.startsWith(head));
    EXPECT_GE(head.size(), 200);
    EXPECT_TRUE(QString::fromUtf8(QByteArray::fromHex(head.toLatin1())).toUtf8().toHex() == head)
        << "cut inside a character";
    EXPECT_EQ(dirName.section('_', 2).size(), 16);
    EXPECT_EQ(LogWriterWorker().SanitizeProtocolName(c.name), dirName) << "the same name maps to the same directory";
    EXPECT_NE(LogWriterWorker().SanitizeProtocolName(c.name + "x"), dirName);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProtocolDirNameTest,
    testing::Values(DirNameCase{"short", "Pump 1", "phex_50756d702031"},
                    DirNameCase{"longest_that_fits", QString(125, 'a'), "phex_" + QString("61").repeated(125)},
                    DirNameCase{"hex_form_that_fits", "phex_" + QString("ab").repeated(125), "phex_" + QString("ab").repeated(125)},
                    DirNameCase{"ascii_one_byte_over", QString(126, 'a'), ""},
                    DirNameCase{"hex_form_over", "phex_" + QString("ab").repeated(126), ""},
                    DirNameCase{"four_byte_characters", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(128), ""},
                    DirNameCase{"three_byte_characters", QString::fromUtf8("\xE2\x82\xAC").repeated(128), ""}),
    [](const testing::TestParamInfo<DirNameCase>& info) { return std::string(info.param.label); });

TEST_F(LogWriterWorkerTest, AProtocolWithTheLongestNameKeepsItsHourlyFiles)
{
    const QString name = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(128);
    const QDateTime now = QDateTime::currentDateTime();
    const QString dir = Path("protocols/" + LogWriterWorker().SanitizeProtocolName(name));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString old = dir + "/" + now.addDays(-2).toString(kHourFormat) + ".log";
    ASSERT_TRUE(WriteFile(old, "old\n"));

    WriteAll({StatusEvent(name, now, "Connected")});

    EXPECT_EQ(ReadLines(HotPath(name, CurrentHourStart())).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(old)) << "its old hourly files are cleaned up";
}

TEST(LogPathsTest, RootIsExactlyWhatWasSetOrTheDefault)
{
    LogPaths::SetRoot("/var/tmp/korvane-logs");
    EXPECT_EQ(LogPaths::Root(), QStringLiteral("/var/tmp/korvane-logs"));
    LogPaths::SetRoot(QString());
    EXPECT_EQ(LogPaths::Root(),
              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs"));
}

}  // namespace

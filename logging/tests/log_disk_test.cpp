// The log on small file systems of its own (tmpfs in a private mount
// namespace): the default bound, the free-space floor, and what is said when
// the files cannot be written.
#include "log_files.h"
#include "log_manager.h"
#include "log_test_support.h"
#include "log_writer_worker.h"
#include "private_mount.h"

#include <QThread>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <memory>
#include <optional>

namespace {

constexpr qint64 kFileSystemBytes = qint64(32) << 20;
// What the files being written may take beyond their size: a page each.
constexpr qint64 kPageSlack = qint64(64) << 10;
constexpr int kValues = 60000;

class SmallDiskTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateMountsReady())
            GTEST_SKIP() << "needs root for a private mount namespace";
        disk.emplace(kFileSystemBytes);
        ASSERT_TRUE(disk->IsMounted());
        root = disk->Path("logs");
        LogPaths::SetRoot(root);
        qunsetenv("KORVANE_LOG_MAX_BYTES");
    }
    void TearDown() override { LogPaths::SetRoot(QString()); }

    QString DailyPath() const { return root + "/daily/" + LogFiles::DailyName(QDate::currentDate()); }

    // 2 × kValues lines of about 110 bytes: several megabytes.
    static void LogValues(LogManager& manager, int from = 0, int count = kValues)
    {
        for (int i = from; i < from + count; ++i)
            manager.logTagValueChanged("P", "Modbus TCP Client", "Register 1", i);
    }

    // What the sink was told about the log files themselves.
    static QStringList LogLines(RecordingSink& sink)
    {
        QStringList lines;
        for (const SinkRecord& record : sink.Records()) {
            if (record.subject == "Log")
                lines << QString::number(static_cast<int>(record.severity)) + " " + record.message;
        }
        return lines;
    }

    std::optional<SmallFileSystem> disk;
    QString root;
};

TEST_F(SmallDiskTest, WithoutASetBoundTheLogsKeepToATenthOfTheFileSystem)
{
    const qint64 tenth = disk->Total() / 10;
    LogManager manager;
    LogValues(manager);
    manager.flushAndStop();

    EXPECT_LE(BytesUnder(root), tenth);
    const QStringList lines = ReadLines(DailyPath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("value=%1").arg(kValues - 1))) << "the newest lines are kept";
    EXPECT_FALSE(lines.filter(QStringLiteral("to keep the logs within %1 bytes").arg(tenth)).isEmpty());
}

TEST_F(SmallDiskTest, OnANearlyFullFileSystemTheLogsLeaveItsFloorFree)
{
    // A tenth of the file system is free, half of it above the floor of 5 %.
    const qint64 floor = disk->Total() / 20;
    ASSERT_TRUE(disk->Fill(disk->Total() * 9 / 10));
    std::atomic<bool> logging{true};
    std::atomic<qint64> lowest{disk->Free()};
    std::unique_ptr<QThread> sampler(QThread::create([&] {
        while (logging) {
            lowest = std::min(lowest.load(), disk->Free());
            QThread::msleep(2);
        }
    }));
    sampler->start();

    LogManager manager;
    LogValues(manager);
    manager.flushAndStop();
    logging = false;
    ASSERT_TRUE(sampler->wait(30000));

    EXPECT_GE(std::min(lowest.load(), disk->Free()), floor - kPageSlack);
    const QStringList lines = ReadLines(DailyPath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("value=%1").arg(kValues - 1))) << "the logs turn over";
}

// The floor is a twentieth of the file system up to 256 MiB: on a large one the logs still use
// nearly all of it (on 1 TiB they keep turning over while 256 MiB are free, not 51 GiB).
TEST(FreeSpaceFloorTest, IsATwentiethOfTheFileSystemAtMost256MiB)
{
    constexpr qint64 kMiB = qint64(1) << 20;
    constexpr qint64 kGiB = qint64(1) << 30;
    constexpr qint64 kTiB = qint64(1) << 40;
    const struct {
        qint64 total;
        qint64 floor;
    } cases[] = {
        {0, 0},
        {20, 1},
        {32 * kMiB, 32 * kMiB / 20},
        {kGiB, kGiB / 20},
        {5 * kGiB - 20, 256 * kMiB - 1},
        {5 * kGiB, 256 * kMiB},
        {5 * kGiB + 20, 256 * kMiB},
        {kTiB, 256 * kMiB},
        {64 * kTiB, 256 * kMiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogFiles::FreeSpaceFloor(c.total), c.floor) << c.total << " bytes";
}

TEST_F(SmallDiskTest, UnderItsFloorLinesAreDroppedCountedAndReportedOnceEachWay)
{
    ASSERT_TRUE(disk->Fill(disk->Total() * 96 / 100));
    const qint64 freeBefore = disk->Free();
    auto sink = std::make_shared<RecordingSink>();
    LogManager manager;
    manager.SetSystemLogSink(sink);
    LogValues(manager, 0, 1000);
    ASSERT_TRUE(WaitUntil([&] { return !manager.LogWriteFailure().isEmpty(); }, 30000));
    EXPECT_TRUE(manager.LogWriteFailure().contains("too little free space")) << manager.LogWriteFailure().toStdString();
    EXPECT_GE(disk->Free(), freeBefore - kPageSlack);

    // The writer looks for room again while lines keep coming.
    ASSERT_TRUE(disk->Empty());
    int next = 1000;
    ASSERT_TRUE(WaitUntil(
        [&] {
            LogValues(manager, next++, 1);
            return manager.LogWriteFailure().isEmpty();
        },
        30000));
    manager.flushAndStop();

    const QStringList dropped = ReadLines(DailyPath()).filter("status=Dropped ");
    ASSERT_EQ(dropped.size(), 1);
    const qint64 count = dropped.first().section("status=Dropped ", 1).section(' ', 0, 0).toLongLong();
    EXPECT_GE(count, 1000) << dropped.first().toStdString();
    const QStringList told = LogLines(*sink);
    ASSERT_EQ(told.size(), 2) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].startsWith("2 Log lines are being lost: The file system of " + root + " has too little free space"));
    EXPECT_EQ(told[1], "0 Log lines are written again");
}

TEST_F(SmallDiskTest, AReadOnlyFileSystemIsReportedOnceEachWay)
{
    auto sink = std::make_shared<RecordingSink>();
    LogManager manager;
    manager.SetSystemLogSink(sink);
    ASSERT_TRUE(disk->SetReadOnly(true));
    for (int i = 0; i < 100; ++i)
        manager.logProtocolStatusChanged("P", "T", QString::number(i));
    ASSERT_TRUE(WaitUntil([&] { return !manager.LogWriteFailure().isEmpty(); }, 30000));
    EXPECT_TRUE(manager.LogWriteFailure().endsWith("Read-only file system")) << manager.LogWriteFailure().toStdString();

    ASSERT_TRUE(disk->SetReadOnly(false));
    ASSERT_TRUE(WaitUntil(
        [&] {
            manager.logProtocolStatusChanged("P", "T", "again");
            return manager.LogWriteFailure().isEmpty();
        },
        30000));
    manager.flushAndStop();

    EXPECT_EQ(LogLines(*sink), QStringList({"2 Log lines are being lost: Cannot open the log file " + DailyPath()
                                                + ": Read-only file system",
                                            "0 Log lines are written again"}));
}

TEST_F(SmallDiskTest, WritesThatFindTheDeviceFullAreReportedOnceEachWay)
{
    // Both files of the lines are devices that take nothing, as a full disk.
    const QDateTime time(QDate::currentDate(), QTime(10, 0));
    LogWriterWorker writer;
    writer.Initialize();
    const QString hourly = root + "/protocols/" + writer.SanitizeProtocolName("P") + "/" + LogFiles::HourlyName(time);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(hourly).path()));
    for (const QString& path : {DailyPath(), hourly})
        ASSERT_EQ(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 7)), 0) << path.toStdString();
    auto sink = std::make_shared<RecordingSink>();
    writer.Health()->SetSink(sink);

    for (int i = 0; i < 1000; ++i)
        writer.EnqueueEvent(StatusEvent("P", time, QString(100, 'x')));
    // Writes what is queued, then starts afresh with files that take it.
    EXPECT_TRUE(writer.ClearAllLogs());
    EXPECT_TRUE(writer.Health()->Failure().endsWith("No space left on device"))
        << writer.Health()->Failure().toStdString();
    writer.EnqueueEvent(StatusEvent("P", time, "after"));
    writer.Shutdown();

    EXPECT_TRUE(writer.Health()->Failure().isEmpty());
    const QStringList told = LogLines(*sink);
    ASSERT_EQ(told.size(), 2) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].startsWith("2 Log lines are being lost: Cannot write the log file ")) << told[0].toStdString();
    EXPECT_EQ(told[1], "0 Log lines are written again");
}

}  // namespace

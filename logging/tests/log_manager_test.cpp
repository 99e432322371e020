#include "log_manager.h"
#include "log_query_service.h"
#include "log_test_support.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

class LogManagerTest : public LogRootFixture {
protected:
    QStringList DailyLines() const
    {
        return ReadLines(Path("daily/" + QDate::currentDate().toString("yyyy-MM-dd") + ".log"));
    }

    // Every file under the log root, concatenated.
    QByteArray AllWrittenText() const
    {
        QByteArray text;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            text += ReadAll(it.next());
        return text;
    }
};

TEST_F(LogManagerTest, WritesEveryKindAndReadsBackThroughQueryService)
{
    const QDateTime before = QDateTime::currentDateTime();
    {
        LogManager manager;
        manager.logError("Plc", "S7 Client", "Read failed", "5", "timeout");
        manager.logTagValueChanged("Plc", "S7 Client", "Temp", 21.5);
        manager.logProtocolStatusChanged("Plc", "S7 Client", "Connected");
        manager.flushAndStop();
    }
    const QStringList lines = DailyLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("[protocol name Plc] [type=S7 Client] [LEVEL=ERROR] [ERROR] Read failed "
                                  "(code=5 details=timeout)"));
    EXPECT_TRUE(lines[1].endsWith("[LEVEL=INFO] [TAG=Temp] value=21.5"));
    EXPECT_TRUE(lines[2].endsWith("[LEVEL=INFO] status=Connected"));

    LogQueryService query;
    EXPECT_EQ(query.loadLogsInRange(before, QDateTime::currentDateTime()), lines.join('\n'));
}

// A value from a peer must not be able to add lines that the query service
// reads back as events of their own.
TEST_F(LogManagerTest, ValueWithALineBreakStaysOneEventInEveryFile)
{
    const QDateTime before = QDateTime::currentDateTime();
    {
        LogManager manager;
        manager.logTagValueChanged("Mqtt", "MQTT Client", "Topic",
                                   "1\n[2026-01-01 00:00:00.000] [protocol name Mqtt] [type=MQTT Client] "
                                   "[LEVEL=ERROR] [ERROR] forged");
        manager.flushAndStop();
    }
    int files = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_EQ(ReadLines(path).size(), 1) << path.toStdString();
        ++files;
    }
    EXPECT_EQ(files, 2);  // the daily file and the protocol's hourly file

    LogQueryService query;
    const QDateTime forged(QDate(2026, 1, 1), QTime(0, 0));
    const QString events = query.loadLogsInRange(std::min(before, forged).addSecs(-1),
                                                 std::max(QDateTime::currentDateTime(), forged).addSecs(1));
    EXPECT_EQ(events.split('\n').size(), 1) << events.toStdString();
    EXPECT_TRUE(events.contains("value=1\\n[2026-01-01")) << events.toStdString();
}

TEST_F(LogManagerTest, StampsTheLocalWallClockTime)
{
    const QByteArray previousTz = qgetenv("TZ");
    qputenv("TZ", "<+0530>-05:30");
    // Read while the zone is set: a local date-time works out its fields
    // when asked, with the zone of that moment.
    const auto localNow = [] { return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz"); };
    QString before, after;
    int offset = 0;
    {
        LogManager manager;
        // A fresh thread, so that no time stamp of an earlier zone is reused.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            offset = QDateTime::currentDateTime().offsetFromUtc();
            before = localNow();
            manager.logProtocolStatusChanged("P", "T", "Connected");
            after = localNow();
        }));
        thread->start();
        ASSERT_TRUE(thread->wait(30000));
        manager.flushAndStop();
    }
    if (previousTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousTz);

    ASSERT_EQ(offset, 5 * 3600 + 30 * 60);
    const QStringList lines = ReadLines(Path("daily/" + before.left(10) + ".log"));
    ASSERT_EQ(lines.size(), 1);
    const QString stamp = lines.first().mid(1, 23);
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
}

TEST_F(LogManagerTest, RepeatedTagValuesAreLoggedOnce)
{
    LogManager manager;
    for (const QVariant& value : {QVariant(5), QVariant(5), QVariant(6), QVariant(5)})
        manager.logTagValueChanged("P", "T", "T1", value);
    manager.logTagValueChanged("P", "T", "T2", 5);  // another tag keeps its own memory
    manager.logTagValueChanged("Q", "T", "T1", 5);  // and so does another protocol
    manager.logTagValueChanged("A::B", "T", "C", 5);  // and a pair whose names join alike
    manager.logTagValueChanged("A", "T", "B::C", 5);
    manager.flushAndStop();

    const QStringList lines = DailyLines();
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[0].endsWith("[TAG=T1] value=5"));
    EXPECT_TRUE(lines[1].endsWith("[TAG=T1] value=6"));
    EXPECT_TRUE(lines[2].endsWith("[TAG=T1] value=5"));
}

TEST_F(LogManagerTest, LogErrorInvokedByNameWithThreeOrFourArguments)
{
    LogManager manager;
    ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "logError", Q_ARG(QString, "P"), Q_ARG(QString, "T"),
                                          Q_ARG(QString, "three")));
    ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "logError", Q_ARG(QString, "P"), Q_ARG(QString, "T"),
                                          Q_ARG(QString, "four"), Q_ARG(QString, "7")));
    manager.flushAndStop();
    const QStringList lines = DailyLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("[ERROR] three"));
    EXPECT_TRUE(lines[1].endsWith("[ERROR] four (code=7)"));
}

TEST_F(LogManagerTest, SecretsNeverReachAFileOrTheSystemLog)
{
    const QStringList secrets{"abcdefgh12345678", "s3cr3tPw", "k3y-0f-th3-api", "sk-live0123456789abcdef"};
    auto sink = std::make_shared<RecordingSink>();
    {
        LogManager manager;
        manager.SetSystemLogSink(sink);
        manager.logError("Rest", "REST API Client", "Request failed: Authorization: Bearer abcdefgh12345678",
                         "401", "{\"api_key\": \"k3y-0f-th3-api\", \"retry\": 1}");
        manager.logProtocolStatusChanged("Broker", "MQTT Client", "Connecting to mqtt://operator:s3cr3tPw@127.0.0.1:1883");
        manager.logError("Llm", "Report", "bad key sk-live0123456789abcdef", "", "apikey=k3y-0f-th3-api");
        manager.flushAndStop();
    }
    const QByteArray written = AllWrittenText();
    ASSERT_TRUE(written.contains("[REDACTED]"));
    ASSERT_TRUE(written.contains("Request failed"));
    QString mirrored;
    for (const SinkRecord& record : sink->Records())
        mirrored += record.message;
    for (const QString& secret : secrets) {
        EXPECT_FALSE(written.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(mirrored.contains(secret)) << secret.toStdString();
    }
}

TEST_F(LogManagerTest, MirrorsErrorsAndStatusesButNotTagValues)
{
    auto sink = std::make_shared<RecordingSink>();
    LogManager manager;
    manager.logError("P", "T", "before enabling");
    manager.SetSystemLogSink(sink);
    manager.logError("P", "T", "m", "c", "d");
    manager.logError("P", "T", "no details", "c");
    manager.logProtocolStatusChanged("P", "T", "Connected");
    manager.logProtocolStatusChanged("", "Report runner", "Error");
    manager.logTagValueChanged("P", "T", "Tag", 1);
    manager.SetSystemLogSink(nullptr);
    manager.logError("P", "T", "after disabling");
    manager.flushAndStop();

    const std::vector<SinkRecord> records = sink->Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].severity, SystemLog::Severity::Error);
    EXPECT_EQ(records[0].subject, "P");
    EXPECT_EQ(records[0].message, "m (d)");
    EXPECT_EQ(records[1].message, "no details");
    EXPECT_EQ(records[2].severity, SystemLog::Severity::Info);
    EXPECT_EQ(records[2].message, "Connected");
    EXPECT_EQ(records[3].severity, SystemLog::Severity::Info);
    EXPECT_EQ(records[3].subject, "Report runner");
}

TEST_F(LogManagerTest, NothingIsLoggedOrClearedAfterStopAndStopIsIdempotent)
{
    auto sink = std::make_shared<RecordingSink>();
    LogManager manager;
    manager.SetSystemLogSink(sink);
    manager.logProtocolStatusChanged("P", "T", "Connected");
    manager.flushAndStop();
    manager.flushAndStop();

    manager.logError("P", "T", "late");
    manager.logTagValueChanged("P", "T", "Tag", 1);
    manager.logProtocolStatusChanged("P", "T", "late");
    EXPECT_FALSE(manager.clearAllLogs());
    manager.flushAndStop();

    EXPECT_EQ(DailyLines().size(), 1);
    EXPECT_EQ(sink->Records().size(), 1u);
}

TEST_F(LogManagerTest, NoLineIsLostWhenManyThreadsLogUntilStop)
{
    constexpr int kThreads = 8;
    constexpr int kEventsPerThread = 2000;
    LogManager manager;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([&manager, t] {
            const QString protocol = QStringLiteral("P%1").arg(t);
            for (int n = 0; n < kEventsPerThread; ++n)
                manager.logTagValueChanged(protocol, "T", "Tag", n);
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(30000));
    manager.flushAndStop();

    EXPECT_EQ(DailyLines().size(), kThreads * kEventsPerThread);
    EXPECT_EQ(ReadLines(Path("protocols/phex_5030/" + QDateTime::currentDateTime().toString("yyyy-MM-dd_HH") + ".log"))
                  .size(),
              kEventsPerThread);
}

TEST_F(LogManagerTest, StopWhileOtherThreadsLogNeitherHangsNorTearsLines)
{
    LogManager manager;
    std::atomic<bool> running{true};
    std::atomic<int> attempts{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&] {
            while (running.load()) {
                manager.logError("P", "T", "busy");
                ++attempts;
            }
        }));
        threads.back()->start();
    }
    while (attempts.load() < 1000)
        QThread::yieldCurrentThread();
    manager.flushAndStop();
    running = false;
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(30000));

    const QStringList lines = DailyLines();
    EXPECT_GT(lines.size(), 0);
    EXPECT_LE(lines.size(), attempts.load());
    EXPECT_EQ(lines.filter("[ERROR] busy").size(), lines.size());
}

TEST_F(LogManagerTest, SizeLimitHoldsUnderAFloodOfValues)
{
    constexpr qint64 kLimit = 1000000;
    constexpr int kValuesPerSecond = 50000;
    constexpr int kValues = 2 * kValuesPerSecond;
    const auto totalOnDisk = [this] { return BytesUnder(root); };
    qputenv("KORVANE_LOG_MAX_BYTES", QByteArray::number(kLimit));
    LogManager manager;
    qunsetenv("KORVANE_LOG_MAX_BYTES");

    std::atomic<bool> flooding{true};
    std::atomic<qint64> largest{0};
    std::unique_ptr<QThread> sampler(QThread::create([&] {
        while (flooding) {
            largest = std::max(largest.load(), totalOnDisk());
            QThread::msleep(10);
        }
    }));
    sampler->start();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kValues; ++i) {
        if (i % 500 == 0)
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kValuesPerSecond));
        manager.logTagValueChanged("P", "Modbus TCP Client", "Register 1", i);
    }
    manager.flushAndStop();
    flooding = false;
    ASSERT_TRUE(sampler->wait(30000));

    EXPECT_LE(largest.load(), kLimit);
    EXPECT_LE(totalOnDisk(), kLimit);
    const QStringList lines = DailyLines();
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("value=%1").arg(kValues - 1))) << "the newest lines are kept";
    EXPECT_TRUE(lines.first().contains("status=Removed the ")) << lines.first().toStdString();
}

TEST_F(LogManagerTest, ClearAllLogsEmptiesTheTreeAndLoggingContinues)
{
    LogManager manager;
    manager.logProtocolStatusChanged("P", "T", "before");
    EXPECT_TRUE(manager.clearAllLogs());
    EXPECT_TRUE(AllWrittenText().isEmpty());
    manager.logProtocolStatusChanged("P", "T", "after");
    manager.flushAndStop();

    const QStringList lines = DailyLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith("status=after"));
}

TEST_F(LogManagerTest, UnusableLogRootWarnsAndLoggingKeepsWorking)
{
    ASSERT_TRUE(WriteFile(tmp.filePath("blocker"), "x"));
    LogPaths::SetRoot(tmp.filePath("blocker/logs"));
    MessageCapture capture;
    {
        LogManager manager;
        manager.logError("P", "T", "nowhere to go");
        EXPECT_FALSE(manager.clearAllLogs());
        manager.flushAndStop();
    }
    EXPECT_FALSE(capture.Messages().filter("Cannot create the log directory").isEmpty());
    EXPECT_FALSE(capture.Messages().filter("Log lines are being lost").isEmpty());
}

TEST_F(LogManagerTest, OneInstancePerProcessFromAnyThread)
{
    std::atomic<LogManager*> fromThread{nullptr};
    std::unique_ptr<QThread> thread(QThread::create([&] { fromThread = LogManager::Instance(); }));
    thread->start();
    LogManager* here = LogManager::Instance();
    ASSERT_TRUE(thread->wait(30000));
    EXPECT_EQ(here, fromThread.load());
    here->logProtocolStatusChanged("P", "T", "Connected");
    here->flushAndStop();
    EXPECT_EQ(DailyLines().size(), 1);
}

TEST(SystemLogTest, FormatsJournaldLines)
{
    using SystemLog::Severity;
    EXPECT_EQ(SystemLog::FormatJournaldLine(Severity::Error, "svc", "a\nb"), "<3>svc: a b");
    EXPECT_EQ(SystemLog::FormatJournaldLine(Severity::Warning, "svc", "a\r\nb"), "<4>svc: a  b");
    EXPECT_EQ(SystemLog::FormatJournaldLine(Severity::Info, "svc", "m"), "<6>svc: m");
    EXPECT_EQ(SystemLog::FormatJournaldLine(static_cast<Severity>(9), "svc", "m"), "<6>svc: m");
}

TEST(SystemLogTest, PlatformSinkWritesJournaldLinesToStandardError)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("stderr");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_TRUE(std::freopen(path.toLocal8Bit().constData(), "w", stderr));
    SystemLog::CreatePlatformSink("Korvane")->Write(SystemLog::Severity::Error, "Pump 1", "Read failed\n(5)");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    EXPECT_EQ(ReadAll(path), QByteArray("<3>Korvane: Pump 1: Read failed (5)\n"));
}

}  // namespace

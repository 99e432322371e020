#include "blocking_job_queue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using Session = Protocols::BlockingSession<int>;

// Stands for a driver: owns the session and runs its completions on its thread.
class Driver : public QObject {
    Q_OBJECT

public:
    Driver() : session(std::make_shared<Session>()) { session->SetOwner(this); }

    std::shared_ptr<Session> session;

public slots:
    void ProcessCompletions() { Protocols::ProcessCompletions(session); }
};

bool WaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(5);
    return condition();
}

TEST(BlockingJobQueue, OneSessionRunsItsJobsInOrderWithoutOverlap)
{
    Driver driver;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    QList<int> completed;
    for (int i = 0; i < 3; ++i) {
        Protocols::RunBlocking(
            driver.session,
            [&, i](int& handle) {
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                handle = handle * 10 + i;
                inside.fetch_sub(1);
                return handle;
            },
            [&](int result) {
                EXPECT_EQ(QThread::currentThread(), driver.thread());
                completed.append(result);
            });
    }
    ASSERT_TRUE(WaitFor([&] { return completed.size() == 3; }));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(completed, (QList<int>{0, 1, 12}));
}

TEST(BlockingJobQueue, DifferentSessionsRunInParallel)
{
    Driver first;
    Driver second;
    std::promise<void> firstStarted;
    std::promise<void> secondStarted;
    auto firstSeen = secondStarted.get_future();
    auto secondSeen = firstStarted.get_future();
    std::atomic<int> met{0};
    // Each job waits for the other to have started: only overlap lets both meet.
    Protocols::RunInOrder(first.session, [&](int&) {
        firstStarted.set_value();
        if (firstSeen.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            ++met;
    });
    Protocols::RunInOrder(second.session, [&](int&) {
        secondStarted.set_value();
        if (secondSeen.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            ++met;
    });
    ASSERT_TRUE(WaitFor([&] { return met == 2; }, 8000));
}

TEST(BlockingJobQueue, ClearedOwnerDropsResults)
{
    Driver driver;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> workDone{false};
    bool doneRan = false;
    Protocols::RunBlocking(
        driver.session,
        [&](int&) {
            released.wait_for(std::chrono::seconds(5));
            workDone = true;
            return 1;
        },
        [&](int) { doneRan = true; });
    driver.session->SetOwner(nullptr);
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return workDone.load(); }));
    QTest::qWait(50);
    EXPECT_FALSE(doneRan);
    EXPECT_TRUE(driver.session->completions.empty());
}

TEST(BlockingJobQueue, CompletionThatReplacesTheSessionStopsTheRest)
{
    Driver driver;
    const auto original = driver.session;
    std::atomic<int> worked{0};
    QList<int> completed;
    for (int i = 0; i < 3; ++i) {
        Protocols::RunBlocking(
            driver.session,
            [&, i](int&) {
                ++worked;
                return i;
            },
            [&](int result) {
                completed.append(result);
                driver.session = std::make_shared<Session>();
            });
    }
    // Let every completion wait in the session before the driver's thread runs any.
    const QDeadlineTimer deadline(5000);
    while (worked < 3 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(worked, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QTest::qWait(50);
    EXPECT_EQ(completed, QList<int>{0});
    EXPECT_TRUE(original->completions.empty());
}

TEST(BlockingJobQueue, NothingWaitingDoesNothing)
{
    Driver driver;
    Protocols::ProcessCompletions(driver.session);
    Protocols::ProcessCompletions(std::shared_ptr<Session>());
    EXPECT_TRUE(driver.session->completions.empty());
}

TEST(BlockingJobQueue, GlobalQueueRunsEveryJob)
{
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i)
        Protocols::EnqueueBlockingJob([&] { ++ran; });
    ASSERT_TRUE(WaitFor([&] { return ran == 50; }));
}

} // namespace

#include "blocking_job_queue_test.moc"

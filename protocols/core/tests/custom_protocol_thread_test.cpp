#include "custom_protocol_thread.h"
#include "fake_protocol.h"
#include "test_support.h"
#include "thread_annotations.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<ProtocolIf> MakeFake(const QString& name)
{
    ProtocolData data;
    data.name = name;
    return std::shared_ptr<ProtocolIf>(new FakeProtocol(data, nullptr), ProtocolIf::CustomProtocolDeleter());
}

void HandBack(const std::shared_ptr<ProtocolIf>& protocol)
{
    if (protocol->thread() == QThread::currentThread())
        return;
    KORVANE_HANDOFF_SEND(protocol.get());
    QMetaObject::invokeMethod(protocol.get(), "MoveToThreadSlot", Qt::BlockingQueuedConnection,
                              Q_ARG(QThread*, QThread::currentThread()));
    KORVANE_HANDOFF_RECEIVE(protocol.get());
}

class PoolFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& protocol : created)
            HandBack(protocol);
        pool.Shutdown();
        created.clear();
        EXPECT_EQ(FakeProtocol::LiveCount(), 0);
    }

    std::shared_ptr<ProtocolIf> Add(const QString& name)
    {
        created.push_back(MakeFake(name));
        pool.AddProtocolToThread(name, created.back());
        return created.back();
    }

    CustomProtocolThreadPool pool;
    std::vector<std::shared_ptr<ProtocolIf>> created;
};

}  // namespace

TEST_F(PoolFixture, FiftyOneProtocolsUseTwoWorkersAndFreedRoomIsReused)
{
    for (int i = 0; i < 51; ++i)
        Add(QString("p%1").arg(i));
    ASSERT_EQ(pool.WorkerCount(), 2);
    EXPECT_TRUE(pool.Worker(0).IsThreadFull());
    EXPECT_TRUE(pool.Worker(1).IsProtocolInThread("p50"));
    EXPECT_TRUE(pool.Worker(0).Thread()->isRunning());
    EXPECT_EQ(pool.Worker(0).Thread()->objectName(), "ProtocolPoolThread");
    EXPECT_EQ(created[3]->thread(), pool.Worker(0).Thread());

    pool.RemoveProtocolFromThread("p7", created[7], QThread::currentThread());
    EXPECT_EQ(created[7]->thread(), QThread::currentThread());
    EXPECT_FALSE(pool.Worker(0).IsProtocolInThread("p7"));
    Add("p51");
    EXPECT_TRUE(pool.Worker(0).IsProtocolInThread("p51"));
    EXPECT_EQ(pool.WorkerCount(), 2);
}

TEST_F(PoolFixture, SameNameGoesToAnotherWorkerAndEmptiedWorkerIsDropped)
{
    Add("a");
    auto second = Add("a");
    Add("a");
    Add("b");
    ASSERT_EQ(pool.WorkerCount(), 3);
    EXPECT_TRUE(pool.Worker(0).IsProtocolInThread("b"));
    QThread* secondThread = pool.Worker(1).Thread();
    QThread* thirdThread = pool.Worker(2).Thread();
    EXPECT_EQ(second->thread(), secondThread);

    ASSERT_TRUE(pool.RenameProtocolInThread("a", "c"));  // renames on the first worker only
    pool.RemoveProtocolFromThread("a", second, QThread::currentThread());
    EXPECT_EQ(second->thread(), QThread::currentThread());
    ASSERT_EQ(pool.WorkerCount(), 2);
    EXPECT_EQ(pool.Worker(1).Thread(), thirdThread);
    EXPECT_TRUE(pool.Worker(0).IsProtocolInThread("c"));
}

TEST_F(PoolFixture, RemovalWithoutHandOverOnlyTouchesTheList)
{
    auto x = Add("x");
    auto y = Add("y");
    pool.RemoveProtocolFromThread("unknown", x, QThread::currentThread());
    EXPECT_NE(x->thread(), QThread::currentThread());
    EXPECT_EQ(pool.WorkerCount(), 1);

    // Already on the target: nothing to hand over, the name leaves the list.
    HandBack(x);
    pool.RemoveProtocolFromThread("x", x, QThread::currentThread());
    EXPECT_FALSE(pool.Worker(0).IsProtocolInThread("x"));

    // No target: the name leaves the list, the emptied worker stops and goes.
    HandBack(y);
    pool.RemoveProtocolFromThread("y", y, nullptr);
    EXPECT_EQ(pool.WorkerCount(), 0);

    Add("z");
    EXPECT_EQ(pool.WorkerCount(), 1);
}

TEST_F(PoolFixture, ManyAreHandedBackAtOnceAndTheirWorkersGo)
{
    QList<CustomProtocolThreadPool::Removal> removals;
    for (int i = 0; i < 120; ++i) {
        const QString name = QString("p%1").arg(i);
        removals.append({name, Add(name)});
    }
    auto kept = Add("kept");
    ASSERT_EQ(pool.WorkerCount(), 3);
    // A name no worker lists and a protocol already on the target ride along.
    removals.append({"unknown", kept});
    HandBack(created[5]);
    pool.RemoveProtocolsFromThreads(removals, QThread::currentThread());
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(created[i]->thread(), QThread::currentThread()) << i;
    ASSERT_EQ(pool.WorkerCount(), 1);
    EXPECT_TRUE(pool.Worker(0).IsProtocolInThread("kept"));
    EXPECT_EQ(kept->thread(), pool.Worker(0).Thread());
}

TEST_F(PoolFixture, ShutdownStopsEveryWorker)
{
    auto a = Add("a");
    Add("a");
    std::vector<QThread*> threads{pool.Worker(0).Thread(), pool.Worker(1).Thread()};
    for (const auto& protocol : created)
        HandBack(protocol);
    for (QThread* thread : threads)
        EXPECT_TRUE(thread->isRunning());
    pool.Shutdown();
    EXPECT_EQ(pool.WorkerCount(), 0);
    Add("b");
    EXPECT_EQ(pool.WorkerCount(), 1);
}

TEST(CustomProtocolThreadTest, RenameRules)
{
    CustomProtocolThread worker;
    auto a = MakeFake("a");
    auto b = MakeFake("b");
    worker.AddProtocol("a", a);
    worker.AddProtocol("b", b);
    EXPECT_FALSE(worker.Thread()->isRunning());
    EXPECT_TRUE(worker.RenameProtocol("a", "a"));
    EXPECT_FALSE(worker.RenameProtocol("a", "b"));
    EXPECT_FALSE(worker.RenameProtocol("missing", "c"));
    EXPECT_TRUE(worker.RenameProtocol("a", "A"));
    EXPECT_TRUE(worker.IsProtocolInThread("A"));
    EXPECT_FALSE(worker.IsProtocolInThread("a"));
    worker.StartThread();
    HandBack(a);
    HandBack(b);

    CustomProtocolThreadPool empty;
    EXPECT_FALSE(empty.RenameProtocolInThread("a", "b"));
    empty.Shutdown();
    EXPECT_EQ(empty.WorkerCount(), 0);
}

TEST(CustomProtocolThreadTest, FullWorkerIgnoresAdd)
{
    CustomProtocolThread worker;
    std::vector<std::shared_ptr<ProtocolIf>> fakes;
    for (int i = 0; i <= CustomProtocolThread::kCapacity; ++i) {
        fakes.push_back(MakeFake(QString("f%1").arg(i)));
        worker.AddProtocol(QString("f%1").arg(i), fakes.back());
    }
    EXPECT_TRUE(worker.IsThreadFull());
    EXPECT_FALSE(worker.IsProtocolInThread(QString("f%1").arg(CustomProtocolThread::kCapacity)));
    EXPECT_EQ(fakes.back()->thread(), QThread::currentThread());
    worker.StartThread();
    for (const auto& fake : fakes)
        HandBack(fake);
}

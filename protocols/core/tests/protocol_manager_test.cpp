#include "manager_fixture.h"

#include <QSignalSpy>
#include <QThread>

using TestSupport::WaitUntil;


TEST_F(ManagerFixture, FailedCreationLeavesNoEntry)
{
    Create(FakeData("A"));
    QSignalSpy changed(manager.get(), &ProtocolManager::ConfigurationChanged);
    manager->CreateNewProtocolInstance("A", ProtocolType::Unknown, FakeData("A"));
    EXPECT_FALSE(manager->NameExists("A"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(LogCapture::CountWarningsContaining("Failed to create protocol instance: \"A\""), 1);
    EXPECT_EQ(LogCapture::CountWarningsContaining("Please register protocol first  0"), 1);
}

TEST_F(ManagerFixture, SameNameReplacesAndOldDiesOnItsThread)
{
    Create(FakeData("A"));
    Create(FakeData("A"));
    EXPECT_EQ(manager->GetProtocolCount(), 1);
    ASSERT_TRUE(WaitUntil([] { return FakeProtocol::CountEvents("A", "destroyed") == 1; }));
    EXPECT_EQ(FakeProtocol::Journal().last().value, "own-thread");
    EXPECT_EQ(manager->ThreadPool().WorkerCount(), 1);
}

TEST_F(ManagerFixture, RemovalDisconnectsAndDeletesOnManagerThread)
{
    CreateConnected(FakeData("A"));
    QSignalSpy changed(manager.get(), &ProtocolManager::ConfigurationChanged);
    manager->RemoveProtocolInstance("A");
    EXPECT_FALSE(manager->NameExists("A"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(FakeProtocol::CountEvents("A", "release"), 1);
    ASSERT_EQ(FakeProtocol::CountEvents("A", "destroyed"), 1);  // at once, here
    EXPECT_EQ(FakeProtocol::Journal().last().value, "own-thread");
    EXPECT_EQ(manager->ThreadPool().WorkerCount(), 0);
    manager->RemoveProtocolInstance("A");
}

TEST_F(ManagerFixture, StatusChangesAreRelayed)
{
    QSignalSpy status(manager.get(), &ProtocolManager::ProtocolStatusChanged);
    CreateConnected(FakeData("A"));
    ASSERT_TRUE(WaitUntil([&] { return status.count() == 1; }));
    EXPECT_EQ(status.at(0).at(0).toString(), "A");
    EXPECT_EQ(status.at(0).at(1).toString(), "Connected");
    manager->DisconnectAllProtocols();
    ASSERT_TRUE(WaitUntil([&] { return status.count() == 2; }));
    EXPECT_EQ(status.at(1).at(1).toString(), "Disconnected");
    EXPECT_TRUE(status.at(1).at(2).toBool());
    manager->ConnectAllProtocols();
    ASSERT_TRUE(WaitUntil([&] { return status.count() == 3; }));
}

TEST_F(ManagerFixture, SetProtocolDataRenamesAtOnceAndReconnectsWhenAsked)
{
    Create(FakeData("A"));
    QSignalSpy changed(manager.get(), &ProtocolManager::ConfigurationChanged);
    ProtocolData data = FakeData("B");
    data.changed = true;
    data.SetConnected(true);
    ASSERT_TRUE(manager->SetProtocolData("A", data, true));
    EXPECT_FALSE(manager->NameExists("A"));
    EXPECT_TRUE(manager->NameExists("B"));
    ASSERT_TRUE(WaitUntil([&] { return changed.count() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Snapshot("B").IsConnected(); }));
    EXPECT_TRUE(manager->ThreadPool().Worker(0).IsProtocolInThread("B"));

    data.SetConnected(false);
    data.customData.insert("Port", 5);
    ASSERT_TRUE(manager->SetProtocolData("B", data, false));
    ASSERT_TRUE(WaitUntil([&] { return changed.count() == 2; }));
    EXPECT_FALSE(Snapshot("B").IsConnected());
    EXPECT_FALSE(manager->SetProtocolData("missing", data, false));
}

TEST_F(ManagerFixture, SnapshotOfUnknownNameNeverCallsBack)
{
    bool called = false;
    std::function<void(ProtocolData)> callback = [&called](ProtocolData) { called = true; };
    manager->GetProtocolInfo("nobody", callback);
    TestSupport::Spin(50);
    EXPECT_FALSE(called);
    Create(FakeData("A"));
    EXPECT_EQ(Snapshot("A").name, "A");
}

TEST_F(ManagerFixture, DisconnectAllAsyncReportsLateProtocols)
{
    QFuture<DisconnectReport> empty = manager->DisconnectAllAsync(std::chrono::milliseconds(500));
    ASSERT_TRUE(empty.isFinished());
    EXPECT_TRUE(empty.result().disconnected.isEmpty());
    EXPECT_TRUE(empty.result().timedOut.isEmpty());

    CreateConnected(FakeData("fast1"));
    CreateConnected(FakeData("slow", {"x"}, {{"FakeDisconnectDelayMs", 2000}}));
    CreateConnected(FakeData("fast2"));
    for (const char* name : {"fast1", "slow", "fast2"})
        ASSERT_TRUE(WaitUntil([&] { return Snapshot(name).IsConnected(); }));
    QFuture<DisconnectReport> report = manager->DisconnectAllAsync(std::chrono::milliseconds(800));
    ASSERT_TRUE(WaitUntil([&] { return report.isFinished(); }, 1800));
    EXPECT_EQ(report.result().timedOut, QStringList{"slow"});
    EXPECT_EQ(report.result().disconnected.size(), 2);

    manager->CloseAfterDisconnect(report.result().timedOut);
    EXPECT_EQ(manager->GetProtocolCount(), 1);
    EXPECT_TRUE(manager->NameExists("slow"));
    ASSERT_EQ(manager->ThreadPool().WorkerCount(), 1);
    EXPECT_TRUE(manager->ThreadPool().Worker(0).Thread()->isRunning());
}

TEST_F(ManagerFixture, CloseAfterDisconnectWithNothingAbandonedStopsEverything)
{
    for (int i = 0; i < 51; ++i)
        Create(FakeData(QString("p%1").arg(i), {"x"}));
    EXPECT_EQ(manager->ThreadPool().WorkerCount(), 2);
    manager->CloseAfterDisconnect({});
    EXPECT_EQ(manager->GetProtocolCount(), 0);
    EXPECT_EQ(manager->ThreadPool().WorkerCount(), 0);
    EXPECT_EQ(FakeProtocol::LiveCount(), 0);
}

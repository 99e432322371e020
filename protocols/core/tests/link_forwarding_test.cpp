#include "manager_fixture.h"

#include <QPromise>
#include <QSignalSpy>

using TestSupport::WaitUntil;

namespace {

// x of A feeds y of B; y of B feeds x of A back and z of C.
void CreateTriangle(ManagerFixture& fixture, ProtocolManager& manager)
{
    ProtocolData a = FakeData("A");
    a.AddNewTagLinkToLinkList("x", MakeLink("B", "y"));
    ProtocolData b = FakeData("B");
    b.AddNewTagLinkToLinkList("y", MakeLink("A", "x"));
    b.AddNewTagLinkToLinkList("y", MakeLink("C", "z"));
    for (const ProtocolData& data : {a, b, FakeData("C")}) {
        manager.CreateNewProtocolInstance(data.name, data.type, data);
        manager.ChangeProtocolStatus(data.name);
    }
    Q_UNUSED(fixture);
}

// A protocol whose calls finish without a result, as those of an object that
// died before its thread reached them.
class DyingProtocol : public ProtocolIf {
public:
    template <typename T>
    static QFuture<T> Dead()
    {
        QPromise<T> promise;
        promise.start();
        return promise.future();  // the promise dies unfinished: cancelled
    }

    QFuture<void> SetProtocolData(ProtocolData) override { return Dead<void>(); }
    QFuture<ProtocolData> GetProperties() override { return Dead<ProtocolData>(); }
    QFuture<bool> Publish(QString, QString, QString) override { return Dead<bool>(); }
    QFuture<bool> PublishWithScript(QString, QString, QString, QMap<QString, QVariant>) override
    {
        return Dead<bool>();
    }
    QFuture<void> Connect() override { return Dead<void>(); }
    QFuture<void> Disconnect() override { return Dead<void>(); }
    QFuture<void> RemoveLinkFromTag(const QString&, const QString&) override { return Dead<void>(); }
    QFuture<void> ChangeConnectionState() override { return Dead<void>(); }
    QFuture<DashboardHistoryResult> QueryDashboardHistory(const QString&, long long, long long, int) override
    {
        return Dead<DashboardHistoryResult>();
    }
    QFuture<bool> PublishDashboardHistoryResponse(const QString&, const QByteArray&) override { return Dead<bool>(); }
    QFuture<void> MoveToThreadSlot(QThread*) override { return Dead<void>(); }
};

}  // namespace

TEST_F(ManagerFixture, ValueTravelsAlongLinksAndEchoIsSkipped)
{
    CreateTriangle(*this, *manager);
    ASSERT_TRUE(WaitUntil([&] { return Snapshot("C").IsConnected(); }));
    FakeProtocol::Report("A", "x", "5");
    // B writes y and reads it back; that change carries A::x and goes on to C only.
    ASSERT_TRUE(WaitUntil([] { return Writes("C") == QStringList{"z=5"}; }));
    EXPECT_EQ(Writes("B"), QStringList{"y=5"});
    TestSupport::Spin(100);
    EXPECT_TRUE(Writes("A").isEmpty());
    EXPECT_EQ(LogCapture::CountWarningsContaining(
                  "Skipping link forwarding to avoid echo loop: source: \"B::y\" destination: \"A::x\""),
              1);
    EXPECT_EQ(Snapshot("B").GetTagByName("y").value, "5");
}

TEST_F(ManagerFixture, EchoTestIsCaseSensitive)
{
    ProtocolData b = FakeData("B");
    b.AddNewTagLinkToLinkList("y", MakeLink("a", "x"));
    for (const ProtocolData& data : {FakeData("a"), b}) {
        Create(data);
        manager->ChangeProtocolStatus(data.name);
    }
    ASSERT_TRUE(WaitUntil([&] { return Snapshot("a").IsConnected() && Snapshot("B").IsConnected(); }));
    manager->ProtocolValueChanged("B", "y", "1", QString("A::x"));
    ASSERT_TRUE(WaitUntil([] { return Writes("a") == QStringList{"x=1"}; }));
}

TEST_F(ManagerFixture, NamesHoldingPlaceholdersKeepTheirText)
{
    // A name is user text: "%1" in it must not take the place of the next part.
    ProtocolData source = FakeData("Line %1");
    source.AddNewTagLinkToLinkList("x", MakeLink("Panel %2", "y"));
    ProtocolData panel = FakeData("Panel %2");
    panel.AddNewTagLinkToLinkList("y", MakeLink("Line %1", "x"));
    for (const ProtocolData& data : {source, panel}) {
        Create(data);
        manager->ChangeProtocolStatus(data.name);
    }
    ASSERT_TRUE(WaitUntil([&] { return Snapshot("Panel %2").IsConnected() && Snapshot("Line %1").IsConnected(); }));
    EXPECT_EQ(ProtocolTagLink::MakeLinkName("Line %1", "x"), "Line %1::x");
    FakeProtocol::Report("Line %1", "x", "7");
    ASSERT_TRUE(WaitUntil([] { return Writes("Panel %2") == QStringList{"y=7"}; }));
    // The read-back of y carries the sender "Line %1::x", so it is not echoed.
    TestSupport::Spin(100);
    EXPECT_TRUE(Writes("Line %1").isEmpty());
    EXPECT_EQ(LogCapture::CountWarningsContaining("Skipping link forwarding to avoid echo loop: source: \"Panel %2::y\" "
                                                  "destination: \"Line %1::x\""),
              1);
}

TEST_F(ManagerFixture, MissingDestinationIsLoggedPerValueAndKept)
{
    ProtocolData a = FakeData("A");
    a.AddNewTagLinkToLinkList("x", MakeLink("Gone", "q"));
    a.AddNewTagLinkToLinkList("x", MakeLink("B", "y"));
    Create(a);
    CreateConnected(FakeData("B"));
    manager->ProtocolValueChanged("A", "x", "1", std::nullopt);
    manager->ProtocolValueChanged("A", "x", "2", std::nullopt);
    ASSERT_TRUE(WaitUntil([] { return Writes("B").size() == 2; }));
    ASSERT_TRUE(WaitUntil([] { return LogCapture::CountErrorsContaining("Link destination protocol unavailable") == 2; }));
    EXPECT_EQ(LogCapture::CountErrorsContaining("A: Link destination protocol unavailable (source=A::x destination=Gone::q)"), 2);
    EXPECT_EQ(Snapshot("A").GetTagLinkMap("x").size(), 2);
}

TEST_F(ManagerFixture, RefusedPublishRemovesTheLinkAndTellsTheUser)
{
    ProtocolData a = FakeData("A");
    a.AddNewTagLinkToLinkList("x", MakeLink("B", "ro"));
    a.AddNewTagLinkToLinkList("x", MakeLink("B", "y"));
    ProtocolData b = FakeData("B");
    b.AddNewTag(MakeTag("ro", {{"Writable", false}}));
    Create(a);
    CreateConnected(b);
    ASSERT_TRUE(WaitUntil([&] { return Snapshot("B").IsConnected(); }));
    QSignalSpy messages(manager.get(), &ProtocolManager::ShowMessageToUser);
    QSignalSpy changed(manager.get(), &ProtocolManager::ConfigurationChanged);

    manager->ProtocolValueChanged("A", "x", "1", std::nullopt);
    ASSERT_TRUE(WaitUntil([&] { return messages.count() == 1; }));
    EXPECT_EQ(messages.at(0).at(0).toString(), "Invalid tag link");
    EXPECT_EQ(messages.at(0).at(1).toString(), "Tried to write to an unwriteable register, removing link");
    EXPECT_EQ(LogCapture::CountErrorsContaining(
                  "A: Link publish failed (source=A::x destination=B::ro link=B::ro)"),
              1);
    EXPECT_EQ(Snapshot("A").GetTagLinkMap("x").keys(), QList<QString>{"B::y"});
    EXPECT_EQ(changed.count(), 0);

    manager->ProtocolValueChanged("A", "x", "2", std::nullopt);
    ASSERT_TRUE(WaitUntil([] { return Writes("B").size() == 2; }));
    TestSupport::Spin(50);
    EXPECT_EQ(messages.count(), 1);
}

TEST_F(ManagerFixture, LinkScriptGetsTheRunNameWithoutChangingTheStoredLink)
{
    ProtocolData a = FakeData("A");
    a.AddNewTagLinkToLinkList("x", MakeLink("B", "y", {{"ScriptName", "mine"}, {"ScriptCommand", "python3"}}));
    Create(a);
    CreateConnected(FakeData("B"));
    manager->ProtocolValueChanged("A", "x", "3", std::nullopt);
    ASSERT_TRUE(WaitUntil([] { return FakeProtocol::CountEvents("B", "script-publish") == 1; }));
    for (const auto& event : FakeProtocol::Journal())
        if (event.kind == "script-publish")
            EXPECT_EQ(event.value, "A::x::B::y");
    EXPECT_EQ(Snapshot("A").GetTagLinkMap("x").value("B::y").scriptConfig.value("ScriptName").toString(), "mine");
}

TEST_F(ManagerFixture, ValuesOfUnknownOrDeadSourcesAreDropped)
{
    manager->ProtocolValueChanged("nobody", "x", "1", std::nullopt);
    TestSupport::Spin(20);
    EXPECT_TRUE(LogCapture::Errors().isEmpty());

    // Futures that finish without a result must not be read.
    manager->SetProtocolFactory([](const ProtocolData& data, QObject*) -> ProtocolIf::Pointer {
        if (data.name.startsWith("dying"))
            return ProtocolIf::Pointer(new DyingProtocol());
        return ProtocolIf::CreateProtocol(data.type, data, nullptr);
    });
    ProtocolData a = FakeData("A");
    a.AddNewTagLinkToLinkList("x", MakeLink("dyingB", "y"));
    Create(a);
    Create(FakeData("dyingA"));
    Create(FakeData("dyingB"));
    manager->ProtocolValueChanged("dyingA", "x", "1", std::nullopt);
    manager->ProtocolValueChanged("A", "x", "1", std::nullopt);
    TestSupport::Spin(100);
    EXPECT_EQ(Snapshot("A").GetTagLinkMap("x").size(), 1);
    EXPECT_EQ(LogCapture::CountErrorsContaining("Link publish failed"), 0);
    std::function<void(ProtocolData)> never = [](ProtocolData) { ADD_FAILURE() << "no snapshot to hand over"; };
    manager->GetProtocolInfo("dyingA", never);
    TestSupport::Spin(20);
}

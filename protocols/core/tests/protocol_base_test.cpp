#include "fake_protocol.h"
#include "future_continuation.h"
#include "log_capture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using TestSupport::MakeTag;
using TestSupport::WaitUntil;

namespace {

// The fake with the base's protected services opened for inspection.
class ProbeProtocol : public FakeProtocol {
public:
    using FakeProtocol::FakeProtocol;
    using ProtocolBase::GetDisconnectedPublishBufferSize;
    using ProtocolBase::IsDisconnectedPublishBufferEnabled;
    using ProtocolBase::ScheduleReconnectAttempt;
    using ConnectionProtocolBase::ConnectionFailed;
    using ConnectionProtocolBase::ReportError;

    void ReportConnectedAs(const QString& text)
    {
        protocolData.SetConnected(true);
        emit ProtocolStatusChanged(protocolData.name, text, false);
    }
};

struct StatusEvent {
    QString value;
    bool userRequested;
};

struct ValueEvent {
    QString holder;
    QString value;
    std::optional<QString> ignoreLink;
};

ProtocolData FakeData(const QString& name, const QMap<QString, QVariant>& settings = {})
{
    ProtocolData data;
    data.name = name;
    data.customData = settings;
    data.AddNewTag(MakeTag("T"));
    data.AddNewTag(MakeTag("U"));
    data.AddNewTag(MakeTag("RO", {{"Writable", false}}));
    return data;
}

// A fake on the test's own thread with its signals recorded.
class BaseFixture : public ::testing::Test {
protected:
    void Make(const QMap<QString, QVariant>& settings = {})
    {
        FakeProtocol::ClearJournal();
        protocol = std::make_unique<ProbeProtocol>(FakeData("P", settings), nullptr);
        QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged,
                         [this](const QString&, const QString& value, bool user) {
                             statuses.push_back({value, user});
                         });
        QObject::connect(protocol.get(), &ProtocolIf::ValueChanged,
                         [this](const QString&, const QString& holder, const QString& value,
                                const std::optional<QString>& ignore) { values.push_back({holder, value, ignore}); });
    }

    template <typename T>
    static T Result(QFuture<T> future)
    {
        EXPECT_TRUE(future.isFinished());
        return future.result();
    }

    ProtocolData Snapshot() { return Result(protocol->GetProperties()); }
    int Count(const QString& kind) const { return FakeProtocol::CountEvents("P", kind); }
    QStringList Writes() const
    {
        QStringList writes;
        for (const auto& event : FakeProtocol::Journal())
            if (event.protocol == "P" && event.kind == "write")
                writes << event.tag + "=" + event.value;
        return writes;
    }

    std::unique_ptr<ProbeProtocol> protocol;
    std::vector<StatusEvent> statuses;
    std::vector<ValueEvent> values;
};

}  // namespace

TEST_F(BaseFixture, ConstructionStartsDisconnectedWithDefaults)
{
    Make();
    ProtocolData snapshot = Snapshot();
    EXPECT_FALSE(snapshot.IsConnected());
    EXPECT_FALSE(snapshot.changed);
    EXPECT_EQ(snapshot.customData.value("Timeout").toInt(), 60000);
    EXPECT_EQ(snapshot.customData.value("BufferWhileDisconnected").toBool(), false);
    EXPECT_EQ(snapshot.customData.value("BufferWhileDisconnectedSize").toInt(), 500);

    Make({{"Timeout", 5000}, {"BufferWhileDisconnectedSize", 7}});
    snapshot = Snapshot();
    EXPECT_EQ(snapshot.customData.value("Timeout").toInt(), 5000);
    EXPECT_EQ(snapshot.customData.value("BufferWhileDisconnectedSize").toInt(), 7);
}

TEST_F(BaseFixture, PublishWritesOnlyChangedValuesAndRemembersSender)
{
    Make({{"FakeEcho", false}});
    protocol->Connect();
    ASSERT_TRUE(Snapshot().IsConnected());

    EXPECT_TRUE(Result(protocol->Publish("T", "5", "A::X")));
    EXPECT_FALSE(Result(protocol->Publish("RO", "5", "A::X")));
    EXPECT_EQ(Writes(), QStringList{"T=5"});

    // The device reports the written value: the change carries the publish's
    // sender as the link to skip; the next change carries none.
    FakeProtocol::Report("P", "T", "5");
    ASSERT_TRUE(WaitUntil([&] { return values.size() == 1; }));
    EXPECT_EQ(values[0].ignoreLink, std::optional<QString>("A::X"));
    FakeProtocol::Report("P", "U", "6");
    ASSERT_TRUE(WaitUntil([&] { return values.size() == 2; }));
    EXPECT_FALSE(values[1].ignoreLink.has_value());

    // Equal value: accepted, not written, but the sender is remembered.
    EXPECT_TRUE(Result(protocol->Publish("T", "5", "B::Y")));
    EXPECT_EQ(Writes(), QStringList{"T=5"});
    FakeProtocol::Report("P", "U", "7");
    ASSERT_TRUE(WaitUntil([&] { return values.size() == 3; }));
    EXPECT_EQ(values[2].ignoreLink, std::optional<QString>("B::Y"));
}

TEST_F(BaseFixture, RepeatedReportsEmitOnceAndStampUtc)
{
    Make();
    FakeProtocol::Report("P", "T", "1");
    FakeProtocol::Report("P", "T", "1");
    FakeProtocol::Report("P", "Unknown", "1");
    TestSupport::Spin(50);
    ASSERT_EQ(values.size(), 1u);
    const ProtocolTag tag = Snapshot().GetTagByName("T");
    EXPECT_EQ(tag.value, "1");
    EXPECT_EQ(tag.timestamp.timeSpec(), Qt::UTC);
    EXPECT_FALSE(Snapshot().CheckTagNameExistInTagsList("Unknown"));
}

TEST_F(BaseFixture, PublishToUnknownTagAsksTheDriver)
{
    Make({{"FakeEcho", false}});
    protocol->Connect();
    EXPECT_TRUE(Result(protocol->Publish("nosuch", "1", "")));
    EXPECT_EQ(Writes(), QStringList{"nosuch=1"});
    EXPECT_FALSE(Snapshot().CheckTagNameExistInTagsList("nosuch"));
}

TEST_F(BaseFixture, RequestedDisconnectIsReportedAndNotFollowedByReconnect)
{
    Make();
    protocol->Disconnect();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].value, "Disconnected");
    EXPECT_TRUE(statuses[0].userRequested);

    protocol->Connect();
    protocol->Disconnect();
    TestSupport::Spin(300);
    EXPECT_EQ(Count("connect"), 1);
    EXPECT_FALSE(protocol->ReconnectPending());
}

TEST_F(BaseFixture, LostConnectionReconnectsAfterBackoff)
{
    Make();
    protocol->Connect();
    FakeProtocol::DropConnection("P");
    ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 2; }, 2000));
    EXPECT_EQ(statuses[1].value, "Disconnected");
    EXPECT_FALSE(statuses[1].userRequested);
    EXPECT_EQ(statuses.back().value, "Connected");
    EXPECT_TRUE(Snapshot().IsConnected());
    TestSupport::Spin(400);
    EXPECT_EQ(Count("connect"), 2);
    EXPECT_FALSE(protocol->ReconnectPending());
}

TEST_F(BaseFixture, UserDisconnectCancelsPendingReconnect)
{
    // A fault schedules reconnects; the user's Disconnect ends the schedule,
    // and the next real fault is again taken as a fault.
    Make({{"FakeConnect", "fail"}});
    protocol->Connect();
    ASSERT_TRUE(protocol->ReconnectPending());
    protocol->Disconnect();
    EXPECT_FALSE(protocol->ReconnectPending());
    EXPECT_TRUE(statuses.back().userRequested);
    TestSupport::Spin(400);
    EXPECT_EQ(Count("connect"), 1);

    protocol->Connect();
    EXPECT_FALSE(statuses.back().userRequested);
    EXPECT_TRUE(protocol->ReconnectPending());

    // A disconnect and a new schedule while the old schedule's first timer
    // (100 ms) is still pending: that timer must not make an attempt of its
    // own, so the first attempt comes 100 ms after the new schedule began.
    protocol->Disconnect();
    TestSupport::Spin(50);
    QElapsedTimer sinceNewSchedule;
    sinceNewSchedule.start();
    protocol->Connect();
    const int made = Count("connect");
    ASSERT_TRUE(WaitUntil([&] { return Count("connect") > made; }, 1000));
    EXPECT_GE(sinceNewSchedule.elapsed(), 90);
    protocol->Disconnect();
}

TEST_F(BaseFixture, ConnectionFailureIsLoggedThenReconnected)
{
    Make();
    protocol->Connect();
    LogCapture::Clear();
    protocol->ReportError("Read failed", "register 7", "110");
    EXPECT_TRUE(Snapshot().IsConnected());
    protocol->ConnectionFailed("Connection lost", "peer closed", "104");
    EXPECT_FALSE(Snapshot().IsConnected());
    EXPECT_EQ(Count("release"), 1);
    EXPECT_EQ(statuses.back().value, "Disconnected");
    EXPECT_FALSE(statuses.back().userRequested);
    ASSERT_TRUE(WaitUntil([] { return LogCapture::Errors().size() == 2; }));
    EXPECT_EQ(LogCapture::Errors(), (QStringList{"P: Read failed (register 7)", "P: Connection lost (peer closed)"}));
    ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 2; }, 2000));
}

TEST_F(BaseFixture, ConnectionInFlightIsNotDuplicated)
{
    Make({{"FakeConnect", "pending"}});
    protocol->Connect();
    FakeProtocol::DropConnection("P");  // a fault while the attempt is in flight
    TestSupport::Spin(700);
    EXPECT_EQ(Count("connect"), 1);
    EXPECT_TRUE(protocol->ReconnectPending());

    // Toggling while connecting disconnects instead of connecting twice.
    protocol->ChangeConnectionState();
    EXPECT_EQ(Count("connect"), 1);
    EXPECT_EQ(statuses.back().value, "Disconnected");
    EXPECT_TRUE(statuses.back().userRequested);
}

// A peer that accepts and closes at once (a full connection table, a wrong
// unit): each drop must not start a schedule of its own next to the old one,
// and the back-off goes on growing instead of starting over.
TEST_F(BaseFixture, PeerThatDropsEveryConnectionMeetsAGrowingBackoff)
{
    Make();
    protocol->Connect();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> attempts;
    while (clock.elapsed() < 3300) {
        if (Snapshot().IsConnected())
            FakeProtocol::DropConnection("P");
        while (static_cast<int>(attempts.size()) < Count("connect"))
            attempts.push_back(clock.elapsed());
        TestSupport::Spin(5);
    }
    // Attempts near 0, 0.1, 0.3, 0.7, 1.5 and 3.1 s (the jitter moves each by 20 %).
    ASSERT_GE(attempts.size(), 4u);
    EXPECT_LE(attempts.size(), 6u);
    for (std::size_t i = 2; i < attempts.size(); ++i)
        EXPECT_GT(attempts[i] - attempts[i - 1], attempts[i - 1] - attempts[i - 2]) << "attempt " << i;

    // The user's Disconnect ends the schedule and the next fault starts over.
    protocol->Disconnect();
    EXPECT_EQ(protocol->ReconnectAttempt(), 0);
    const int made = Count("connect");
    TestSupport::Spin(500);
    EXPECT_EQ(Count("connect"), made);
}

TEST_F(BaseFixture, ReconnectAttemptStopsAtSixteen)
{
    Make({{"FakeConnect", "fail"}});
    protocol->Connect();
    for (int i = 0; i < 25; ++i)
        protocol->ScheduleReconnectAttempt();
    EXPECT_EQ(protocol->ReconnectAttempt(), 16);
    protocol->Disconnect();
}

TEST_F(BaseFixture, BufferKeepsNewestAndFlushesOldestFirst)
{
    Make({{"BufferWhileDisconnected", true}, {"BufferWhileDisconnectedSize", 3}, {"FakeEcho", false}});
    for (const char* value : {"1", "2", "3", "4"})
        EXPECT_TRUE(Result(protocol->Publish("T", value, "A::X")));
    EXPECT_EQ(protocol->BufferedCount(), 3);
    EXPECT_TRUE(Writes().isEmpty());
    protocol->Connect();
    EXPECT_EQ(Writes(), (QStringList{"T=2", "T=3", "T=4"}));
    EXPECT_EQ(protocol->BufferedCount(), 0);
}

TEST_F(BaseFixture, BufferOffDropsPublishes)
{
    Make({{"FakeEcho", false}});
    EXPECT_TRUE(Result(protocol->Publish("T", "1", "")));
    EXPECT_EQ(protocol->BufferedCount(), 0);
    protocol->Connect();
    EXPECT_TRUE(Writes().isEmpty());
}

TEST_F(BaseFixture, FlushRunsOnConnectedInAnyCase)
{
    Make({{"BufferWhileDisconnected", "yes"}, {"FakeEcho", false}});
    EXPECT_TRUE(Result(protocol->Publish("T", "1", "")));
    EXPECT_TRUE(Result(protocol->Publish("U", "2", "")));
    protocol->ReportConnectedAs("CONNECTED");
    EXPECT_EQ(Writes(), (QStringList{"T=1", "U=2"}));
}

TEST_F(BaseFixture, FlushStopsWhenAPublishLosesTheConnection)
{
    Make({{"BufferWhileDisconnected", true}, {"FakeEcho", false}, {"FakeDropOnWrite", "drop"}});
    for (const char* value : {"1", "drop", "3"})
        protocol->Publish("T", value, "");
    protocol->Connect();
    EXPECT_EQ(Writes(), (QStringList{"T=1", "T=drop"}));
    EXPECT_EQ(protocol->BufferedCount(), 1);
    // The reconnect that follows the loss applies the rest.
    ASSERT_TRUE(WaitUntil([&] { return Writes().size() == 3; }, 2000));
    EXPECT_EQ(Writes().last(), "T=3");
}

TEST_F(BaseFixture, BufferSettingsAreReadLeniently)
{
    const QList<std::pair<QVariant, int>> sizes{
        {QVariant(), 500}, {"abc", 1}, {0, 1}, {-5, 1}, {1, 1}, {2, 2}, {"7", 7}, {2000000, 1000000}, {7.0, 7}};
    for (const auto& [setting, expected] : sizes) {
        Make(setting.isValid() ? QMap<QString, QVariant>{{"BufferWhileDisconnectedSize", setting}}
                               : QMap<QString, QVariant>{});
        EXPECT_EQ(protocol->GetDisconnectedPublishBufferSize(), expected) << setting.toString().toStdString();
    }
    const QList<std::pair<QVariant, bool>> enabled{{"", false},   {"0", false}, {"FALSE", false}, {0, false},
                                                   {false, false}, {"1", true},  {"on", true},     {2, true},
                                                   {true, true}};
    for (const auto& [setting, expected] : enabled) {
        Make({{"BufferWhileDisconnected", setting}});
        EXPECT_EQ(protocol->IsDisconnectedPublishBufferEnabled(), expected) << setting.toString().toStdString();
    }
}

TEST_F(BaseFixture, SetProtocolDataReconnectsOnlyWhenAsked)
{
    Make({{"BufferWhileDisconnected", true}});
    protocol->Publish("T", "1", "");
    ProtocolData data = FakeData("P", {{"BufferWhileDisconnected", true}, {"Port", 2}});
    data.changed = false;
    protocol->SetProtocolData(data);
    EXPECT_EQ(Snapshot().customData.value("Port"), QVariant());
    EXPECT_EQ(protocol->BufferedCount(), 1);

    data.changed = true;
    protocol->SetProtocolData(data);
    EXPECT_EQ(Snapshot().customData.value("Port").toInt(), 2);
    EXPECT_FALSE(Snapshot().changed);
    EXPECT_EQ(protocol->BufferedCount(), 0);
    EXPECT_EQ(Count("connect"), 0);

    protocol->Connect();
    data.SetConnected(true);
    protocol->SetProtocolData(data);
    EXPECT_EQ(Count("release"), 1);
    EXPECT_EQ(Count("connect"), 2);
    EXPECT_TRUE(Snapshot().IsConnected());

    data.SetConnected(false);
    protocol->SetProtocolData(data);
    EXPECT_FALSE(Snapshot().IsConnected());
    TestSupport::Spin(300);
    EXPECT_EQ(Count("connect"), 2);
}

TEST_F(BaseFixture, RemoveLinkFromTag)
{
    ProtocolData data = FakeData("P");
    data.AddNewTagLinkToLinkList("T", TestSupport::MakeLink("B", "y"));
    FakeProtocol::ClearJournal();
    protocol = std::make_unique<ProbeProtocol>(data, nullptr);
    protocol->RemoveLinkFromTag("missing", "B::y");
    protocol->RemoveLinkFromTag("T", "C::z");
    EXPECT_EQ(Snapshot().GetTagLinkMap("T").size(), 1);
    protocol->RemoveLinkFromTag("T", "B::y");
    EXPECT_TRUE(Snapshot().GetTagLinkMap("T").isEmpty());
}

TEST_F(BaseFixture, DashboardHistoryIsRefusedAtOnce)
{
    Make();
    const QFuture<DashboardHistoryResult> history = protocol->QueryDashboardHistory("T", 0, 10, 100);
    ASSERT_TRUE(history.isFinished());
    EXPECT_EQ(history.result().errorCode, "UNSUPPORTED_PROTOCOL");
    EXPECT_EQ(history.result().errorMessage, "Protocol cannot query dashboard history.");
    EXPECT_TRUE(history.result().points.isEmpty());
    const QFuture<bool> response = protocol->PublishDashboardHistoryResponse("t", "{}");
    ASSERT_TRUE(response.isFinished());
    EXPECT_FALSE(response.result());
}

TEST(ProtocolBaseThreadTest, CallsRunOnTheProtocolThreadInOrder)
{
    QThread worker;
    worker.start();
    ProtocolIf::Pointer protocol(new FakeProtocol(FakeData("W"), nullptr));
    protocol->moveToThread(&worker);

    // Keep the worker busy so that the calls wait for it.
    QMetaObject::invokeMethod(protocol.get(), [] { QThread::msleep(100); }, Qt::QueuedConnection);
    QFuture<void> connected = protocol->Connect();
    QFuture<ProtocolData> first = protocol->GetProperties();
    QFuture<bool> published = protocol->Publish("T", "9", "A::X");
    QFuture<ProtocolData> second = protocol->GetProperties();
    EXPECT_FALSE(first.isFinished());
    second.waitForFinished();
    EXPECT_TRUE(connected.isFinished() && first.isFinished() && published.isFinished());
    EXPECT_TRUE(first.result().IsConnected());
    EXPECT_TRUE(first.result().GetTagByName("T").value.isEmpty());
    EXPECT_TRUE(published.result());
    EXPECT_EQ(second.result().GetTagByName("T").value, "9");

    protocol.reset();  // released off its thread: deleted by the worker's loop
    ASSERT_TRUE(WaitUntil([] { return FakeProtocol::LiveCount() == 0; }));
    EXPECT_EQ(FakeProtocol::Journal().last().value, "own-thread");
    worker.quit();
    worker.wait();
}

// An answer awaited on another thread is handed over once, even when the
// wait is set up in the very moment the protocol's thread finishes the call.
// Each round sets it up as soon as the answer reads finished, which is inside
// that moment most of the time; a hand-over run twice crashes this thread.
TEST(ProtocolBaseThreadTest, AnswerAwaitedAsItFinishesIsHandedOverOnce)
{
    QThread worker;
    worker.start();
    ProtocolIf::Pointer protocol(new FakeProtocol(FakeData("W"), nullptr));
    protocol->moveToThread(&worker);
    QObject context;
    constexpr int kRounds = 100000;
    int handedOver = 0;
    for (int round = 0; round < kRounds; ++round) {
        const QFuture<ProtocolData> snapshot = protocol->GetProperties();
        while (!snapshot.isFinished()) {
        }
        Protocols::WhenFinished(snapshot, &context, [&handedOver](const QFuture<ProtocolData>& answered) {
            handedOver += answered.resultCount();
        });
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(handedOver, kRounds);

    protocol.reset();
    ASSERT_TRUE(WaitUntil([] { return FakeProtocol::LiveCount() == 0; }));
    worker.quit();
    worker.wait();
}

TEST(ProtocolBaseThreadTest, CallsQueuedToADeadObjectFinishWithoutResult)
{
    QThread idle;  // never started: the queued calls cannot run
    auto* protocol = new FakeProtocol(FakeData("D"), nullptr);
    protocol->moveToThread(&idle);
    QFuture<ProtocolData> snapshot = protocol->GetProperties();
    QFuture<bool> published = protocol->Publish("T", "1", "");
    EXPECT_FALSE(snapshot.isFinished());
    delete protocol;
    EXPECT_TRUE(snapshot.isFinished());
    EXPECT_TRUE(snapshot.isCanceled());
    EXPECT_EQ(snapshot.resultCount(), 0);
    EXPECT_TRUE(published.isCanceled());
}

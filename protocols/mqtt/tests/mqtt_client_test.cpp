#include "mosquitto_test_broker.h"
#include "sparkplug_payload.h"
#include "test_support.h"

#include "log_capture.h"
#include "mqtt_client.h"
#include "protocol_if.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using TestSupport::MakeTag;
using TestSupport::WaitUntil;

namespace {

// An MQTT client protocol made through the type registry, with what it reported.
class ClientUnderTest {
public:
    explicit ClientUnderTest(const ProtocolData& data)
        : protocol(ProtocolIf::CreateProtocol(ProtocolType::Mqtt, data, nullptr))
    {
        QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                         [this](const QString&, const QString& status, bool) { statuses << status; });
        QObject::connect(protocol.get(), &ProtocolIf::ValueChanged, protocol.get(),
                         [this](const QString&, const QString& tag, const QString& value, std::optional<QString>) {
                             values << qMakePair(tag, value);
                         });
        QObject::connect(protocol.get(), &ProtocolIf::DashboardHistoryRequestReceived, protocol.get(),
                         [this](const QString&, const QString& tag, const DashboardHistoryRequest& request) {
                             requests << qMakePair(tag, request);
                         });
    }

    bool WaitForStatus(const QString& status, int count = 1, int timeoutMs = 5000)
    {
        return WaitUntil([&] { return statuses.count(status) >= count; }, timeoutMs);
    }

    ProtocolData Data() { return protocol->GetProperties().result(); }

    ProtocolIf::Pointer protocol;
    QStringList statuses;
    QList<QPair<QString, QString>> values;
    QList<QPair<QString, DashboardHistoryRequest>> requests;
};

ProtocolData ClientData(quint16 port, const QList<ProtocolTag>& tags = {}, const QVariantMap& extra = {})
{
    ProtocolData data;
    data.name = QStringLiteral("mqtt");
    data.type = ProtocolType::Mqtt;
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", port}};
    for (auto setting = extra.cbegin(); setting != extra.cend(); ++setting)
        data.customData.insert(setting.key(), setting.value());
    for (const ProtocolTag& tag : tags)
        data.AddNewTag(tag);
    return data;
}

class MqttClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::Clear();
        ASSERT_TRUE(broker.Start());
    }

    MosquittoTestBroker broker;
};

TEST_F(MqttClientTest, PlainTopicsSetTagsAndWritesArePublishedWithoutRetain)
{
    ClientUnderTest client(ClientData(broker.Port(), {MakeTag("a", {{"Variable", "plant/a"}}),
                                                      MakeTag("b", {{"Variable", "plant/a"}}),
                                                      MakeTag("c", {{"Variable", "plant/c"}}),
                                                      MakeTag("wild", {{"Variable", "plant/#"}}),
                                                      MakeTag("empty", {{"Variable", ""}})}));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connecting"));
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    EXPECT_EQ(LogCapture::CountErrorsContaining("Could not subscribe to topic (topic=)"), 1);

    // The subscriptions are live once a message on them arrives.
    ASSERT_TRUE(WaitUntil([&] {
        MqttTestPublish(broker.Port(), "plant/a", "12.5");
        return client.values.size() >= 2;
    }));
    EXPECT_TRUE(client.values.contains(qMakePair(QStringLiteral("a"), QStringLiteral("12.5"))));
    EXPECT_TRUE(client.values.contains(qMakePair(QStringLiteral("b"), QStringLiteral("12.5"))));

    ASSERT_TRUE(MqttTestPublish(broker.Port(), "plant/a", QByteArray()));
    ASSERT_TRUE(WaitUntil([&] { return client.values.size() >= 4; }));
    EXPECT_EQ(client.values.last().second, QString());
    // A wildcard filter never equals a concrete topic, so it never gets a value.
    for (const auto& value : client.values)
        EXPECT_NE(value.first, QStringLiteral("wild"));

    MqttTestSubscriber subscriber(broker.Port(), {"plant/c"});
    ASSERT_TRUE(subscriber.WaitReady());
    EXPECT_TRUE(client.protocol->Publish("c", "42", "other::tag").result());
    MqttTestSubscriber::Message message;
    ASSERT_TRUE(subscriber.Next("plant/c", &message));
    EXPECT_EQ(message.payload, QByteArray("42"));
    EXPECT_EQ(message.qos, 0);
    EXPECT_FALSE(message.retain);

    client.protocol->Disconnect();
    ASSERT_TRUE(client.WaitForStatus("Disconnected"));
}

// An idle connection wakes its thread for the keep-alive and for nothing
// else: once a publish has left, no timer of the client is due within half
// a keep-alive.
TEST_F(MqttClientTest, IdleConnectionArmsNoTimerBeforeTheKeepAlive)
{
    ClientUnderTest client(ClientData(broker.Port(), {MakeTag("c", {{"Variable", "plant/c"}})}));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    MqttTestSubscriber subscriber(broker.Port(), {"plant/c"});
    ASSERT_TRUE(subscriber.WaitReady());
    EXPECT_TRUE(client.protocol->Publish("c", "42", "other::tag").result());
    MqttTestSubscriber::Message message;
    ASSERT_TRUE(subscriber.Next("plant/c", &message));

    const auto soonestTimerMs = [&] {
        qint64 soonest = std::numeric_limits<qint64>::max();
        for (const QTimer* timer : client.protocol->findChildren<QTimer*>()) {
            if (timer->isActive())
                soonest = qMin<qint64>(soonest, timer->remainingTime());
        }
        return soonest;
    };
    EXPECT_TRUE(WaitUntil([&] { return soonestTimerMs() > 30000; })) << soonestTimerMs();
}

// The loop thread hands received messages over in batches: a burst arrives
// whole and in the order the broker sent it.
TEST_F(MqttClientTest, BurstOfMessagesReachesTheTagInOrder)
{
    ClientUnderTest client(ClientData(broker.Port(), {MakeTag("burst", {{"Variable", "plant/burst"}})}));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    ASSERT_TRUE(WaitUntil([&] {
        MqttTestPublish(broker.Port(), "plant/burst", "0");
        return !client.values.isEmpty();
    }));

    // Below the broker's queue limit for one client, so the broker drops none.
    constexpr int kBurst = 500;
    QByteArray lines;
    QStringList expected;
    for (int i = 1; i <= kBurst; ++i) {
        lines += QByteArray::number(i) + '\n';
        expected << QString::number(i);
    }
    QProcess publisher;
    publisher.start(QStringLiteral("mosquitto_pub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                                       QStringLiteral("-p"), QString::number(broker.Port()),
                                                       QStringLiteral("-t"), QStringLiteral("plant/burst"),
                                                       QStringLiteral("-l")});
    ASSERT_TRUE(publisher.waitForStarted(5000));
    publisher.write(lines);
    publisher.closeWriteChannel();
    ASSERT_TRUE(publisher.waitForFinished(5000));
    ASSERT_TRUE(WaitUntil([&] { return client.values.size() >= kBurst + 1; }));

    QStringList received;
    for (const auto& value : client.values.mid(1))
        received << value.second;
    EXPECT_EQ(received, expected);
}

TEST_F(MqttClientTest, NewSettingsWhileConnectedReconnectOnceTheDisconnectCompletes)
{
    ClientUnderTest client(ClientData(broker.Port(), {MakeTag("a", {{"Variable", "plant/old"}})}));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));

    ProtocolData data = client.Data();
    data.tags["a"].customData.insert("Variable", "plant/new");
    data.changed = true;
    client.protocol->SetProtocolData(data);
    ASSERT_TRUE(client.WaitForStatus("Connected", 2));
    ASSERT_TRUE(WaitUntil([&] {
        MqttTestPublish(broker.Port(), "plant/new", "moved");
        return client.values.contains(qMakePair(QStringLiteral("a"), QStringLiteral("moved")));
    }));
}

TEST_F(MqttClientTest, SettingsAreCheckedBeforeAnyConnection)
{
    const struct {
        QVariantMap settings;
        QString error;
    } cases[] = {
        {{{"Ip", "   "}}, "MQTT host is empty"},
        {{{"User", ""}, {"Pass", "secret"}}, "MQTT password provided without username"},
        {{{"SparkplugEnabled", true}, {"SparkplugGroupId", "G/1"}, {"SparkplugEdgeNodeId", "N"}},
         "Invalid Sparkplug B configuration"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.error.toStdString());
        LogCapture::Clear();
        ClientUnderTest client(ClientData(broker.Port(), {}, entry.settings));
        client.protocol->Connect();
        ASSERT_TRUE(WaitUntil([&] { return LogCapture::CountErrorsContaining(entry.error) > 0; }));
        TestSupport::Spin(600);  // no retry is armed for a settings fault
        EXPECT_EQ(LogCapture::CountErrorsContaining(entry.error), 1);
        EXPECT_TRUE(client.statuses.isEmpty());
    }
}

TEST_F(MqttClientTest, InvalidPortsFallBackTo1883AndAreWrittenBack)
{
    broker.Stop();
    for (const QVariant& port : {QVariant("0"), QVariant("70000"), QVariant("abc"), QVariant()}) {
        SCOPED_TRACE(port.toString().toStdString());
        QVariantMap settings = {{"Ip", " 127.0.0.1 "}};
        ClientUnderTest client(ClientData(broker.Port(), {}, settings));
        ProtocolData data = client.Data();
        if (port.isValid())
            data.customData.insert("Port", port);
        else
            data.customData.remove("Port");
        data.changed = true;
        client.protocol->SetProtocolData(data);
        client.protocol->Connect();
        client.protocol->Disconnect();
        const ProtocolData after = client.Data();
        EXPECT_EQ(after.customData.value("Port"), QVariant(QStringLiteral("1883")));
        EXPECT_EQ(after.customData.value("Ip"), QVariant(QStringLiteral("127.0.0.1")));
    }
}

TEST_F(MqttClientTest, FirstConnectionRefusedByTheBrokerIsRetriedEvery400Ms)
{
    broker.Stop();
    ASSERT_TRUE(broker.Start(false));
    ClientUnderTest client(ClientData(broker.Port()));
    client.protocol->Connect();
    ASSERT_TRUE(WaitUntil([] { return LogCapture::CountErrorsContaining("MQTT connect callback error") >= 3; }));
    EXPECT_GE(client.statuses.count("Disconnected"), 2);
    EXPECT_FALSE(client.statuses.contains("Connected"));

    // Between the restarts an attempt may be outstanding; the library's loop
    // then finishes it on its own schedule.
    broker.Stop();
    ASSERT_TRUE(broker.Start(true));
    ASSERT_TRUE(client.WaitForStatus("Connected", 1, 15000));
}

TEST_F(MqttClientTest, UserDisconnectStopsTheFirstConnectionRetries)
{
    broker.Stop();
    ASSERT_TRUE(broker.Start(false));
    ClientUnderTest client(ClientData(broker.Port()));
    client.protocol->Connect();
    ASSERT_TRUE(WaitUntil([] { return LogCapture::CountErrorsContaining("MQTT connect callback error") >= 1; }));
    client.protocol->Disconnect();
    TestSupport::Spin(100);
    const int refusals = LogCapture::CountErrorsContaining("MQTT connect callback error");
    TestSupport::Spin(1000);
    EXPECT_EQ(LogCapture::CountErrorsContaining("MQTT connect callback error"), refusals);
}

TEST_F(MqttClientTest, RefusalAfterAnEarlierSuccessIsNotRetried)
{
    ClientUnderTest client(ClientData(broker.Port()));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    client.protocol->Disconnect();
    ASSERT_TRUE(client.WaitForStatus("Disconnected"));

    broker.Stop();
    ASSERT_TRUE(broker.Start(false));
    client.protocol->Connect();
    ASSERT_TRUE(WaitUntil([] { return LogCapture::CountErrorsContaining("MQTT connect callback error") >= 1; }));
    // On a loaded machine the library's own loop may try once more before the
    // queued refusal stops it; what must not follow is any retry of ours.
    TestSupport::Spin(1200);
    const int refusals = LogCapture::CountErrorsContaining("MQTT connect callback error");
    EXPECT_LE(refusals, 2);
    TestSupport::Spin(1200);
    EXPECT_EQ(LogCapture::CountErrorsContaining("MQTT connect callback error"), refusals);
    EXPECT_EQ(client.statuses.count("Connecting"), 2);
}

// A connect that the network refuses or drops ends its session; the base's
// back-off (attempts near 0.1, 0.3, 0.7, 1.5 and 3.1 s) tries again, not the
// library's loop at its fixed pace of one attempt a second.
TEST_F(MqttClientTest, OutstandingConnectIsRetriedByTheBaseBackOff)
{
    broker.Stop();
    ClientUnderTest client(ClientData(broker.Port()));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connecting"));
    TestSupport::Spin(1500);
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(client.WaitForStatus("Connected", 1, 10000));
    EXPECT_GE(client.statuses.count("Connecting"), 3);
    EXPECT_LE(client.statuses.count("Connecting"), 7);
    EXPECT_TRUE(client.statuses.contains("Disconnected"));
    // Each refused attempt is one line that names the broker.
    const QStringList errors = LogCapture::Errors();
    EXPECT_GE(errors.size(), 2);
    EXPECT_LE(errors.size(), client.statuses.count("Connecting"));
    const QString expected =
        QStringLiteral("mqtt: Could not connect to broker (127.0.0.1:%1: errno=111 (Connection refused))")
            .arg(broker.Port());
    for (const QString& line : errors)
        EXPECT_EQ(line, expected);
}

TEST_F(MqttClientTest, LostConnectionIsRestoredByTheBaseBackOff)
{
    ClientUnderTest client(ClientData(broker.Port(), {MakeTag("a", {{"Variable", "plant/a"}})}));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    broker.Stop();
    ASSERT_TRUE(client.WaitForStatus("Disconnected"));
    TestSupport::Spin(500);
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(client.WaitForStatus("Connected", 2, 10000));
    // The subscriptions come back with the session.
    ASSERT_TRUE(WaitUntil([&] {
        MqttTestPublish(broker.Port(), "plant/a", "after restart");
        return client.values.contains(qMakePair(QStringLiteral("a"), QStringLiteral("after restart")));
    }));
}

QByteArray HistoryRequest(const QString& requestId)
{
    return QJsonDocument(QJsonObject{{"v", 1},
                                     {"requestId", requestId},
                                     {"clientId", "dash1"},
                                     {"from", 1000},
                                     {"to", 2000},
                                     {"maxPoints", 100}})
        .toJson(QJsonDocument::Compact);
}

TEST_F(MqttClientTest, DashboardHistoryRequestsArriveAndAnswersAreSent)
{
    ClientUnderTest client(ClientData(broker.Port(),
                                      {MakeTag("level", {{"Variable", "plant/level"}, {"DashboardMode", "Include"}}),
                                       MakeTag("spy", {{"Variable", "request/plant/level"}}),
                                       MakeTag("hidden", {{"Variable", "plant/hidden"}})},
                                      {{"MqttDashboardEnabled", true}}));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));

    ASSERT_TRUE(WaitUntil([&] {
        MqttTestPublish(broker.Port(), "request/plant/level", HistoryRequest("r1"));
        return !client.requests.isEmpty();
    }));
    EXPECT_EQ(client.requests.first().first, QStringLiteral("level"));
    EXPECT_EQ(client.requests.first().second.requestId, QStringLiteral("r1"));
    EXPECT_EQ(client.requests.first().second.sourceTopic, QStringLiteral("plant/level"));
    // The request is never a value of the tag that uses the request topic.
    EXPECT_TRUE(client.values.isEmpty());

    ASSERT_TRUE(MqttTestPublish(broker.Port(), "request/plant/level", "{not json"));
    ASSERT_TRUE(WaitUntil([] { return LogCapture::CountErrorsContaining("Invalid dashboard history request") > 0; }));
    ASSERT_TRUE(MqttTestPublish(broker.Port(), "request/plant/hidden", HistoryRequest("r2")));

    MqttTestSubscriber subscriber(broker.Port(), {"response/#"});
    ASSERT_TRUE(subscriber.WaitReady());
    const QFuture<bool> sent =
        client.protocol->PublishDashboardHistoryResponse("response/dash1/plant/level/r1", "{\"chunk\":0}");
    EXPECT_TRUE(sent.result());
    MqttTestSubscriber::Message message;
    ASSERT_TRUE(subscriber.Next("response/dash1/plant/level/r1", &message));
    EXPECT_EQ(message.payload, QByteArray("{\"chunk\":0}"));
    EXPECT_EQ(message.qos, 1);
    EXPECT_FALSE(message.retain);
    for (const auto& request : client.requests)
        EXPECT_EQ(request.second.requestId, QStringLiteral("r1"));
}

}  // namespace

// Tags whose values fill the outgoing queue fast: a frozen broker stops
// reading, and the values wait in the client, one per topic; more topics
// than the bound, so that they fill it.
constexpr int kLoadTags = 2500;

ProtocolData LoadClientData(quint16 port)
{
    QList<ProtocolTag> tags;
    for (int i = 0; i < kLoadTags; ++i)
        tags << MakeTag(QStringLiteral("t%1").arg(i), {{"Variable", QStringLiteral("load/%1/v").arg(i)}});
    return ClientData(port, tags);
}

QString LoadValue(int round)
{
    return QStringLiteral("%1:%2").arg(round).arg(QString(256, QLatin1Char('x')));
}

QList<PublishRequest> LoadBatch(int round)
{
    QList<PublishRequest> batch;
    for (int i = 0; i < kLoadTags; ++i)
        batch.append({QStringLiteral("t%1").arg(i), LoadValue(round), QStringLiteral("source::s%1").arg(i), {}});
    return batch;
}

bool AllAccepted(const QFuture<QList<bool>>& answer)
{
    return answer.isFinished() && answer.resultCount() == 1 && !answer.result().contains(false);
}

// An end of a TCP connection with a port: the one that connected to it, or
// the one that accepted on it.
enum class End { Connecting, Accepting };

// The largest queue that the kernel's table of IPv4 sockets shows on an end
// of an established connection with the port: bytes unsent or unacknowledged
// on the connecting end, bytes not yet read on the accepting end.
qint64 QueuedBytes(quint16 port, End end)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    qint64 queued = -1;
    const int address = end == End::Connecting ? 2 : 1;
    const int queue = end == End::Connecting ? 0 : 1;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // sl local_address rem_address st tx_queue:rx_queue ...
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[3] == "01" && fields[address].contains(':')
            && fields[address].split(':').last().toUInt(nullptr, 16) == port)
            queued = qMax(queued, fields[4].split(':').value(queue).toLongLong(nullptr, 16));
    }
    return queued;
}

qint64 BytesQueuedTowards(quint16 port)
{
    return QueuedBytes(port, End::Connecting);
}

// Sends one batch at a time, as the link forwarding does, each once the one
// before was answered, until a batch waits because the broker takes no more.
// The frozen broker's kernel still takes bytes for a moment after a batch
// first waits, so a batch counts as waiting once it has waited longer than
// the client's rechecks. Returns the waiting batch; peak gets the largest
// backlog seen.
QFuture<QList<bool>> FillUntilABatchWaits(ClientUnderTest& client, MqttClient& mqtt, int* round, qint64* peak,
                                          const std::function<QList<PublishRequest>(int)>& batchOf = LoadBatch)
{
    constexpr qint64 kSteadyWaitMs = 400;
    QFuture<QList<bool>> answer;
    QElapsedTimer sent;
    TestSupport::WaitUntil(
        [&] {
            *peak = qMax(*peak, mqtt.OutgoingBacklog());
            if (answer.isValid() && !answer.isFinished())
                return mqtt.OutgoingBacklog() >= MqttClient::kOutgoingBound && sent.elapsed() >= kSteadyWaitMs;
            EXPECT_TRUE(!answer.isValid() || AllAccepted(answer));
            answer = client.protocol->PublishBatch(batchOf(++*round));
            sent.start();
            return false;
        },
        30000);
    return answer;
}

TEST_F(MqttClientTest, FrozenBrokerHoldsTheBatchWithinTheBoundAndLatestValuesArriveAfterThaw)
{
    ClientUnderTest client(LoadClientData(broker.Port()));
    auto* mqtt = qobject_cast<MqttClient*>(client.protocol.get());
    ASSERT_NE(mqtt, nullptr);
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));

    broker.Pause();
    int round = 0;
    qint64 peak = 0;
    const QFuture<QList<bool>> held = FillUntilABatchWaits(client, *mqtt, &round, &peak);
    ASSERT_FALSE(held.isFinished());
    // Values keep coming meanwhile; like the link forwarding's queue, the
    // test keeps only the newest of each tag while the batch waits.
    TestSupport::WaitUntil(
        [&] {
            ++round;
            peak = qMax(peak, mqtt->OutgoingBacklog());
            return false;
        },
        500);
    EXPECT_FALSE(held.isFinished());
    EXPECT_LE(peak, MqttClient::kOutgoingBound);
    // The values wait in the client, where a newer one replaces an older
    // one, and not in the socket, which holds no more than the values sent
    // since the broker last answered.
    const qint64 publishBytes = QByteArray("load/99/v").size() + LoadValue(round).toUtf8().size();
    EXPECT_LE(BytesQueuedTowards(broker.Port()), MqttClient::kTagPublishesPerMark * publishBytes);

    broker.Resume();
    ASSERT_TRUE(WaitUntil([&] { return held.isFinished(); }, 20000));
    EXPECT_TRUE(AllAccepted(held));
    ASSERT_TRUE(WaitUntil([&] { return mqtt->OutgoingBacklog() == 0; }, 20000));

    // A few tags spread over the batch: the broker still has a flood to pass on.
    const QList<int> watched{0, kLoadTags / 2, kLoadTags - 1};
    QStringList topics;
    for (const int i : watched)
        topics << QStringLiteral("load/%1/v").arg(i);
    MqttTestSubscriber subscriber(broker.Port(), topics);
    ASSERT_TRUE(subscriber.WaitReady());
    const QFuture<QList<bool>> latest = client.protocol->PublishBatch(LoadBatch(round));
    ASSERT_TRUE(WaitUntil([&] { return latest.isFinished(); }));
    EXPECT_TRUE(AllAccepted(latest));
    // The broker may still pass on older rounds it took in after the thaw:
    // each tag's values come in order and end with the newest.
    for (const int i : watched) {
        SCOPED_TRACE(i);
        int seen = 0;
        while (seen < round) {
            MqttTestSubscriber::Message message;
            ASSERT_TRUE(subscriber.Next(QStringLiteral("load/%1/").arg(i), &message));
            const int received = message.payload.split(':').constFirst().toInt();
            EXPECT_GT(received, seen);
            EXPECT_EQ(message.payload, LoadValue(received).toUtf8());
            EXPECT_EQ(message.qos, 0);
            EXPECT_FALSE(message.retain);
            seen = received;
        }
    }
}

// Publishes so small that the few kilobytes a socket takes would hold more
// of them than the bound: with a frozen broker the client sends one chunk
// and its mark, and holds that batch's answer and every later batch itself
// until the broker takes the chunk, so neither the socket nor the broker's
// kernel holds more than what was sent before the broker froze, and the
// source of the batches sends nothing new meanwhile.
TEST_F(MqttClientTest, FrozenBrokerHoldsOneChunkAndTheBatchesBehindIt)
{
    // One-letter topics and one-digit values: packets of six or seven bytes
    // (a fixed header of two bytes, the topic's length, the topic, on MQTT 5
    // the properties' length, and the value).
    constexpr int kTinyTags = 20;
    constexpr qint64 kPacketBytes = 6;
    QList<ProtocolTag> tags;
    for (int i = 0; i < kTinyTags; ++i)
        tags << MakeTag(QStringLiteral("s%1").arg(i), {{"Variable", QString(QChar('a' + i))}});
    ClientUnderTest client(ClientData(broker.Port(), tags));
    auto* mqtt = qobject_cast<MqttClient*>(client.protocol.get());
    ASSERT_NE(mqtt, nullptr);
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    // The broker has read the subscriptions once a message on the last
    // topic comes back.
    const QString lastTopic(QChar('a' + kTinyTags - 1));
    ASSERT_TRUE(WaitUntil([&] {
        MqttTestPublish(broker.Port(), lastTopic, "x");
        return !client.values.isEmpty();
    }));

    broker.Pause();
    const auto tinyBatch = [](int round) {
        QList<PublishRequest> batch;
        for (int i = 0; i < kTinyTags; ++i)
            batch.append({QStringLiteral("s%1").arg(i), QString::number(round % 10), QStringLiteral("source::s"), {}});
        return batch;
    };
    QList<QFuture<QList<bool>>> answers;
    for (int round = 1; round <= 200; ++round)
        answers.append(client.protocol->PublishBatch(tinyBatch(round)));
    // Nothing is answered while the broker has not taken the first chunk.
    EXPECT_FALSE(WaitUntil([&] { return answers.constFirst().isFinished(); }, 500));
    EXPECT_LE(mqtt->OutgoingBacklog(), kTinyTags + MqttClient::kTagPublishesPerMark);
    // The broker's kernel holds the first round and its mark, nowhere near a
    // second.
    const qint64 unreadByBroker = QueuedBytes(broker.Port(), End::Accepting);
    ASSERT_GE(unreadByBroker, 0);
    EXPECT_LT(unreadByBroker, 2 * kTinyTags * kPacketBytes);
    EXPECT_LE(BytesQueuedTowards(broker.Port()), 2 * kTinyTags * kPacketBytes);

    // Running again, the broker takes every round and each is answered.
    broker.Resume();
    for (const QFuture<QList<bool>>& answer : std::as_const(answers)) {
        ASSERT_TRUE(WaitUntil([&] { return answer.isFinished(); }, 20000));
        EXPECT_TRUE(AllAccepted(answer));
    }
}

// The broker routes a value in far longer than the client takes to hand one
// over, so a batch's first values go to the socket while the rest are still
// being handed over, and the broker starts on them at once instead of idling
// until the whole batch is written. Seen on a frozen broker, whose kernel
// keeps what was written: when the value after the first group is handed
// over, the group is already there.
TEST_F(MqttClientTest, ABatchsFirstValuesReachTheBrokerWhileTheRestAreHandedOver)
{
    constexpr int kTags = 100;
    QList<ProtocolTag> tags;
    for (int i = 0; i < kTags; ++i)
        tags << MakeTag(QStringLiteral("t%1").arg(i), {{"Variable", QStringLiteral("ahead/%1").arg(i)}});
    ClientUnderTest client(ClientData(broker.Port(), tags));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    // The broker has read the subscriptions once a message on the last
    // topic comes back.
    ASSERT_TRUE(WaitUntil([&] {
        MqttTestPublish(broker.Port(), QStringLiteral("ahead/%1").arg(kTags - 1), "x");
        return !client.values.isEmpty();
    }));

    broker.Pause();
    // The client's own tags take each value as it is handed over.
    const QString afterTheFirstGroup = QStringLiteral("t%1").arg(MqttClient::kTagPublishesAhead);
    std::atomic<qint64> withTheBroker{-1};
    QObject::connect(client.protocol.get(), &ProtocolIf::ValueChanged, client.protocol.get(),
                     [&](const QString&, const QString& tag, const QString& value, std::optional<QString>) {
                         if (tag == afterTheFirstGroup && value == "1")
                             withTheBroker = QueuedBytes(broker.Port(), End::Accepting);
                     });
    QList<PublishRequest> batch;
    for (int i = 0; i < kTags; ++i)
        batch.append({QStringLiteral("t%1").arg(i), QStringLiteral("1"), QStringLiteral("source::s%1").arg(i), {}});
    const QFuture<QList<bool>> answer = client.protocol->PublishBatch(batch);
    ASSERT_TRUE(WaitUntil([&] { return withTheBroker.load() >= 0; }));
    // The smallest of these publishes on MQTT 5: a fixed header of two
    // bytes, the topic's length, "ahead/0", the properties' length and "1".
    constexpr qint64 kSmallestPacketBytes = 2 + 2 + 7 + 1 + 1;
    EXPECT_GE(withTheBroker.load(), MqttClient::kTagPublishesAhead * kSmallestPacketBytes);

    broker.Resume();
    ASSERT_TRUE(WaitUntil([&] { return answer.isFinished(); }, 20000));
    EXPECT_TRUE(AllAccepted(answer));
}

// Publishes so small that the few kilobytes the socket takes before it stops
// reporting itself writable hold more of them than the bound: the library
// hands on all it has and its own queue empties, and only the unsent bytes
// counted in the socket keep further batches waiting. The client counts them
// from the size of a publish as the session's protocol version frames it: a
// frame counted a byte long lets it hold a seventh more than the bound, one
// counted a byte short a seventh less. Checked as tightly on MQTT 5 and 3.1.1.
// Tag values take this way when the client's own queue is off: a tag on the
// topic of its marks turns it off, so values go straight to the library.
TEST_F(MqttClientTest, FrozenBrokerHoldsTheBoundWhenTheSocketHoldsTheBacklog)
{
    constexpr int kTinyTags = 20;
    const struct {
        const char* name;
        bool only311;
        // One-letter topics and one-digit values: a fixed header of two
        // bytes, the topic's length, the topic and the value, and on MQTT 5
        // the length of the empty properties.
        qint64 packetBytes;
    } versions[] = {{"MQTT 5", false, 7}, {"MQTT 3.1.1", true, 6}};
    for (const auto& version : versions) {
        SCOPED_TRACE(version.name);
        broker.Stop();  // each version starts with a fresh broker
        ASSERT_TRUE(broker.Start());
        // The frozen peer is the broker, or the 3.1.1 proxy the client talks to.
        Mqtt311OnlyBroker only311;
        if (version.only311)
            ASSERT_TRUE(only311.Start(broker.Port()));
        const quint16 peerPort = version.only311 ? only311.port : broker.Port();
        QList<ProtocolTag> tags;
        for (int i = 0; i < kTinyTags; ++i)
            tags << MakeTag(QStringLiteral("s%1").arg(i), {{"Variable", QString(QChar('a' + i))}});
        tags << MakeTag(QStringLiteral("marks"), {{"Variable", QStringLiteral("$korvane/outgoing-mark")}});
        ClientUnderTest client(ClientData(peerPort, tags));
        auto* mqtt = qobject_cast<MqttClient*>(client.protocol.get());
        ASSERT_NE(mqtt, nullptr);
        client.protocol->Connect();
        ASSERT_TRUE(client.WaitForStatus("Connected"));
        if (version.only311)
            EXPECT_EQ(only311.Refusals(), 1);  // the session is 3.1.1
        // The broker has read the subscriptions once a message on the last
        // topic comes back.
        const QString lastTopic(QChar('a' + kTinyTags - 1));
        ASSERT_TRUE(WaitUntil([&] {
            MqttTestPublish(broker.Port(), lastTopic, "x");
            return !client.values.isEmpty();
        }));

        if (version.only311)
            only311.Pause();
        else
            broker.Pause();
        const auto tinyBatch = [](int round) {
            QList<PublishRequest> batch;
            for (int i = 0; i < kTinyTags; ++i)
                batch.append(
                    {QStringLiteral("s%1").arg(i), QString::number(round % 10), QStringLiteral("source::s"), {}});
            return batch;
        };
        int round = 0;
        qint64 peak = 0;
        const QFuture<QList<bool>> held = FillUntilABatchWaits(client, *mqtt, &round, &peak, tinyBatch);
        ASSERT_FALSE(held.isFinished());
        // Every batch before the waiting one was taken; what the frozen
        // peer's kernel holds unread has left the client.
        const qint64 accepted = static_cast<qint64>(round - 1) * kTinyTags;
        const qint64 unreadByPeer = QueuedBytes(peerPort, End::Accepting);
        ASSERT_GE(unreadByPeer, 0);
        // The client filled up to the bound, no further and not short of it
        // by more than the batch a refill may still be taking.
        const qint64 clientHolds = accepted - unreadByPeer / version.packetBytes;
        EXPECT_LE(clientHolds, MqttClient::kOutgoingBound);
        EXPECT_GE(clientHolds, MqttClient::kOutgoingBound - kTinyTags);
        // The socket, not the library, holds most of what waits.
        EXPECT_GT(BytesQueuedTowards(peerPort) / version.packetBytes, MqttClient::kOutgoingBound / 2);
        EXPECT_LE(peak, MqttClient::kOutgoingBound);
    }
}

// Tag values are framed by the client and written many to a send, while
// everything else goes through the library: a value handed over while a
// packet of the library's is still half written must wait behind it, or the
// broker reads a broken stream and drops the session.
TEST_F(MqttClientTest, TagValuesHandedOverBehindAHalfWrittenPacketFollowIt)
{
    ClientUnderTest client(LoadClientData(broker.Port()));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    MqttTestSubscriber subscriber(broker.Port(), {QStringLiteral("load/#")});
    ASSERT_TRUE(subscriber.WaitReady());

    broker.Pause();
    // More than the client's socket and the frozen broker's take, so the
    // library keeps the rest of the packet.
    const QByteArray answer(16 * 1024 * 1024, 'h');
    EXPECT_TRUE(client.protocol->PublishDashboardHistoryResponse(QStringLiteral("history/answer"), answer).result());
    ASSERT_TRUE(WaitUntil([&] { return BytesQueuedTowards(broker.Port()) > 0; }));
    TestSupport::Spin(200);
    ASSERT_LT(BytesQueuedTowards(broker.Port()) + QueuedBytes(broker.Port(), End::Accepting), answer.size());

    const QFuture<QList<bool>> values = client.protocol->PublishBatch(LoadBatch(1));
    TestSupport::Spin(200);
    broker.Resume();
    ASSERT_TRUE(WaitUntil([&] { return values.isFinished(); }, 20000));
    EXPECT_TRUE(AllAccepted(values));
    for (const int i : {0, kLoadTags - 1}) {
        MqttTestSubscriber::Message message;
        ASSERT_TRUE(subscriber.Next(QStringLiteral("load/%1/").arg(i), &message, 10000)) << i;
        EXPECT_EQ(message.payload, LoadValue(1).toUtf8());
    }
    EXPECT_FALSE(client.statuses.contains(QStringLiteral("Disconnected")));
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join(QLatin1Char('\n')).toStdString();
}

// A broker that takes packets up to a size drops the session of a client
// that sends a larger one: a value too large for it is refused here, with
// the library's error, and the session and the other values go on.
TEST_F(MqttClientTest, AValueLargerThanTheBrokerTakesIsRefusedAndTheSessionGoesOn)
{
    broker.Stop();
    broker.LimitPacketBytes(200);
    ASSERT_TRUE(broker.Start());
    ClientUnderTest client(LoadClientData(broker.Port()));
    client.protocol->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    MqttTestSubscriber subscriber(broker.Port(), {QStringLiteral("load/#")});
    ASSERT_TRUE(subscriber.WaitReady());

    const QFuture<QList<bool>> sent = client.protocol->PublishBatch(
        {{QStringLiteral("t1"), QString(300, QLatin1Char('x')), QStringLiteral("source::s1"), {}},
         {QStringLiteral("t2"), QStringLiteral("small"), QStringLiteral("source::s2"), {}}});
    ASSERT_TRUE(WaitUntil([&] { return sent.isFinished(); }));
    MqttTestSubscriber::Message message;
    ASSERT_TRUE(subscriber.Next(QStringLiteral("load/"), &message));
    EXPECT_EQ(message.topic, QStringLiteral("load/2/v"));
    EXPECT_EQ(message.payload, QByteArray("small"));
    EXPECT_EQ(LogCapture::CountErrorsContaining("Could not publish message"), 1);
    TestSupport::Spin(300);
    EXPECT_FALSE(client.statuses.contains(QStringLiteral("Disconnected")));
}

// A batch waiting for a frozen broker is answered when the session ends,
// whoever ends it; disconnected, its rest follows the rules for publishes
// made while disconnected. A user's disconnect ends the session once the
// broker takes the request, or at the latest when the keep-alive gives up.
TEST_F(MqttClientTest, WaitingBatchIsAnsweredWhenTheSessionEnds)
{
    const struct {
        const char* name;
        std::function<void(MosquittoTestBroker&, ProtocolIf&)> end;
    } cases[] = {
        {"broker stopped", [](MosquittoTestBroker& frozen, ProtocolIf&) { frozen.Stop(); }},
        {"user disconnect",
         [](MosquittoTestBroker& frozen, ProtocolIf& protocol) {
             protocol.Disconnect();
             frozen.Resume();
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        broker.Stop();  // each case starts with a fresh broker
        ASSERT_TRUE(broker.Start());
        ClientUnderTest client(LoadClientData(broker.Port()));
        auto* mqtt = qobject_cast<MqttClient*>(client.protocol.get());
        ASSERT_NE(mqtt, nullptr);
        client.protocol->Connect();
        ASSERT_TRUE(client.WaitForStatus("Connected"));

        broker.Pause();
        int round = 0;
        qint64 peak = 0;
        const QFuture<QList<bool>> held = FillUntilABatchWaits(client, *mqtt, &round, &peak);
        ASSERT_FALSE(held.isFinished());
        each.end(broker, *client.protocol);
        ASSERT_TRUE(client.WaitForStatus("Disconnected", 1, 10000));
        ASSERT_TRUE(WaitUntil([&] { return held.isFinished(); }));
        EXPECT_TRUE(AllAccepted(held));
        EXPECT_EQ(mqtt->OutgoingBacklog(), 0);
    }
}

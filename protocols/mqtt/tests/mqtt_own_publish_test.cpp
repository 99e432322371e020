// A value written to an MQTT tag through a link, against a broker that takes
// MQTT 5 (the tag subscriptions refuse our own publishes, and the tag takes
// the value at publish) and one that speaks only 3.1.1 (the broker sends the
// publish back, as it always did). Either way the MQTT tag ends with the
// value, a timestamp and the value change that its own links forward, and a
// value from another client reaches the tag and its links.
#include "fake_protocol.h"
#include "log_capture.h"
#include "mosquitto_test_broker.h"
#include "protocol_manager.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using TestSupport::MakeLink;
using TestSupport::MakeTag;
using TestSupport::WaitUntil;

namespace {

const QString kClientId = QStringLiteral("own-publish-client");

// The broker's deliveries of a payload of size bytes on topic, to the client
// under test or (empty client) to anyone.
int Deliveries(const QByteArray& log, const QString& client, const QString& topic, int size)
{
    int count = 0;
    const QByteArray to = QStringLiteral("Sending PUBLISH to %1").arg(client).toUtf8();
    const QByteArray what = QStringLiteral("'%1', ... (%2 bytes)").arg(topic).arg(size).toUtf8();
    for (const QByteArray& line : log.split('\n'))
        count += line.contains(to) && line.contains(what) ? 1 : 0;
    return count;
}

QStringList Writes(const QString& protocol)
{
    QStringList writes;
    for (const FakeProtocol::Event& event : FakeProtocol::Journal())
        if (event.protocol == protocol && event.kind == "write")
            writes << event.tag + "=" + event.value;
    return writes;
}

// true: the broker speaks only 3.1.1.
class MqttOwnPublishTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        FakeProtocol::ClearJournal();
        LogCapture::Clear();
        broker.LogPackets();
        ASSERT_TRUE(broker.Start());
        clientPort = broker.Port();
        if (GetParam()) {
            ASSERT_TRUE(only311.Start(broker.Port()));
            clientPort = only311.port;
        }
        manager = std::make_unique<ProtocolManager>();
    }

    void TearDown() override
    {
        manager.reset();
        EXPECT_TRUE(WaitUntil([] { return FakeProtocol::LiveCount() == 0; }));
    }

    // dev::x is linked to mqtt::level, mqtt::level to dev::y.
    void CreateProtocols()
    {
        ProtocolData device;
        device.name = "dev";
        device.type = FakeProtocol::kType;
        ProtocolTag source = MakeTag("x");
        source.links.insert(MakeLink("mqtt", "level").linkName, MakeLink("mqtt", "level"));
        device.AddNewTag(source);
        device.AddNewTag(MakeTag("y"));

        ProtocolData mqtt;
        mqtt.name = "mqtt";
        mqtt.type = ProtocolType::Mqtt;
        mqtt.customData = {{"Ip", "127.0.0.1"}, {"Port", clientPort}, {"id", kClientId}};
        ProtocolTag level = MakeTag("level", {{"Variable", "plant/level"}});
        level.links.insert(MakeLink("dev", "y").linkName, MakeLink("dev", "y"));
        mqtt.AddNewTag(level);

        for (const ProtocolData& data : {device, mqtt}) {
            manager->CreateNewProtocolInstance(data.name, data.type, data);
            manager->ChangeProtocolStatus(data.name);
        }
    }

    ProtocolTag MqttTag()
    {
        std::optional<ProtocolData> snapshot;
        std::function<void(ProtocolData)> callback = [&snapshot](ProtocolData data) { snapshot = data; };
        manager->GetProtocolInfo("mqtt", callback);
        EXPECT_TRUE(WaitUntil([&] { return snapshot.has_value(); }));
        return snapshot ? snapshot->GetTagByName("level") : ProtocolTag();
    }

    MosquittoTestBroker broker;
    Mqtt311OnlyBroker only311;
    quint16 clientPort = 0;
    std::unique_ptr<ProtocolManager> manager;
};

TEST_P(MqttOwnPublishTest, TagTakesOwnPublishAndOtherClientsValuesAlike)
{
    bool connected = false;
    QObject::connect(manager.get(), &ProtocolManager::ProtocolStatusChanged, manager.get(),
                     [&connected](const QString& name, const QString& status, bool) {
                         connected = connected || (name == "mqtt" && status == "Connected");
                     });
    CreateProtocols();
    ASSERT_TRUE(WaitUntil([&] { return connected; }));
    // The fall-back is no failure: nothing is logged for the refusal.
    EXPECT_EQ(only311.Refusals(), GetParam() ? 1 : 0);
    EXPECT_EQ(LogCapture::CountErrorsContaining("MQTT connect callback error"), 0);

    // Another client's value reaches the tag and, along its link, dev::y.
    ASSERT_TRUE(WaitUntil([&] {
        MqttTestPublish(broker.Port(), "plant/level", "7");
        return Writes("dev").contains("y=7");
    }));

    MqttTestSubscriber subscriber(broker.Port(), {"plant/level"});
    ASSERT_TRUE(subscriber.WaitReady());
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    ASSERT_TRUE(FakeProtocol::Report("dev", "x", "42"));
    MqttTestSubscriber::Message message;
    ASSERT_TRUE(subscriber.Next("plant/level", &message));
    EXPECT_EQ(message.payload, QByteArray("42"));

    // What the tag shows and its links forward is the same either way.
    ASSERT_TRUE(WaitUntil([&] { return Writes("dev").contains("y=42"); }));
    const ProtocolTag level = MqttTag();
    EXPECT_EQ(level.value, "42");
    EXPECT_GE(level.timestamp, before);
    EXPECT_EQ(level.timestamp.timeSpec(), Qt::UTC);

    // Only a 3.1.1 broker sends our own publish back: looked at once the
    // broker has logged its delivery to the other subscriber.
    ASSERT_TRUE(WaitUntil([&] { return Deliveries(broker.Log(), {}, "plant/level", 2) >= (GetParam() ? 2 : 1); }));
    EXPECT_EQ(Deliveries(broker.Log(), kClientId, "plant/level", 2), GetParam() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Brokers, MqttOwnPublishTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Mqtt311Only") : std::string("Mqtt5");
                         });

}  // namespace

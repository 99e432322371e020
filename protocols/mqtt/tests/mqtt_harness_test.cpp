// End to end through kv_harness against a real broker: a message on a tag's
// topic sets the tag and travels along a link to a tag of another MQTT
// protocol, which publishes it; a publish typed into the harness reaches the
// broker. Values written by the gateway go out with QoS 0 and without retain.
#include "harness_process.h"
#include "mosquitto_test_broker.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QByteArray Configuration(quint16 port)
{
    return QStringLiteral(R"({
      "Field": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": %1},
                "Tags": [{"Name": "level", "CustomData": {"Variable": "plant/level"},
                          "Links": [{"DestinationProtocol": "Panel", "DestinationTag": "mirror"}]}]},
      "Panel": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": "%1"},
                "Tags": [{"Name": "mirror", "CustomData": {"Variable": "panel/mirror"}},
                         {"Name": "lamp", "CustomData": {"Variable": "panel/lamp"}}]}})")
        .arg(port)
        .toUtf8();
}

TEST(MqttThroughHarness, BrokerMessagesSetTagsAndGatewayWritesArePublished)
{
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.Start());
    MqttTestSubscriber subscriber(broker.Port(), {"panel/#"});
    ASSERT_TRUE(subscriber.WaitReady());

    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(Configuration(broker.Port())));
    for (const QString name : {"Field", "Panel"})
        ASSERT_TRUE(harness.WaitForEvent({{"event", "status"}, {"protocol", name}, {"status", "Connected"}}))
            << name.toStdString();

    // The gateway's subscription is live once a message on it arrives.
    const QJsonObject levelSet{{"event", "value"}, {"protocol", "Field"}, {"tag", "level"}, {"value", "42"}};
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        MqttTestPublish(broker.Port(), "plant/level", "42");
        return harness.WaitForEvent(levelSet, 200);
    }));
    MqttTestSubscriber::Message message;
    ASSERT_TRUE(subscriber.Next("panel/mirror", &message));
    EXPECT_EQ(message.payload, QByteArray("42"));
    EXPECT_EQ(message.qos, 0);
    EXPECT_FALSE(message.retain);

    harness.Send("publish Panel lamp on");
    ASSERT_TRUE(subscriber.Next("panel/lamp", &message));
    EXPECT_EQ(message.payload, QByteArray("on"));
    EXPECT_EQ(message.qos, 0);
    EXPECT_FALSE(message.retain);

    for (const QJsonObject& event : harness.events)
        EXPECT_NE(event.value("event"), "error") << QJsonDocument(event).toJson().toStdString();
}

}  // namespace

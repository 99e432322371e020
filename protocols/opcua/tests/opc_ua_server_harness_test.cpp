// End to end through kv_harness: a message on an MQTT broker sets an MQTT tag, whose link carries the
// value to an OPC UA Server tag that a node-opcua client is subscribed to.
#include <gtest/gtest.h>

#include "harness_process.h"
#include "mosquitto_test_broker.h"
#include "ua_client_ops.h"

namespace {

using namespace opcua_test;

QByteArray Configuration(quint16 broker_port, quint16 server_port)
{
    return QStringLiteral(R"({
      "Field": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": %1},
                "Tags": [{"Name": "level", "CustomData": {"Variable": "plant/level"},
                          "Links": [{"DestinationProtocol": "Panel", "DestinationTag": "mirror"}]}]},
      "Panel": {"Type": "OPC UA Server", "CustomData": {"Ip": "127.0.0.1", "Port": %2},
                "Tags": [{"Name": "mirror"}]}})")
        .arg(broker_port)
        .arg(server_port)
        .toUtf8();
}

TEST(OpcUaServerThroughHarness, LinkedMqttValueReachesSubscribedClient)
{
    ASSERT_EQ(MissingNpmPeers(), "");
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.Start());
    const quint16 port = FreePort();
    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(Configuration(broker.Port(), port)));
    for (const QString name : {"Field", "Panel"})
        ASSERT_TRUE(harness.WaitForEvent({{"event", "status"}, {"protocol", name}, {"status", "Connected"}}))
            << name.toStdString();

    auto client = RunClient(QStringLiteral("opc.tcp://127.0.0.1:%1").arg(port),
                            {"subscribe|ns=2;s=mirror", "await|ns=2;s=mirror|42"});
    ASSERT_TRUE(Step(*client, "subscribed", 60000)) << client->output().toStdString();
    // The gateway's MQTT subscription is live once a message on it arrives.
    const QJsonObject levelSet{{"event", "value"}, {"protocol", "Field"}, {"tag", "level"}, {"value", "42"}};
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        MqttTestPublish(broker.Port(), "plant/level", "42");
        return harness.WaitForEvent(levelSet, 200);
    }));
    const auto awaited = Step(*client, "await");
    ASSERT_TRUE(awaited && (*awaited)["ok"].toBool()) << client->output().toStdString();
    // The link's value entered the node without being announced as a client write.
    harness.WaitForEvent({{"event", "none"}}, 300);
    for (const QJsonObject& event : harness.events) {
        EXPECT_NE(event.value("event"), "error") << QJsonDocument(event).toJson().toStdString();
        EXPECT_NE(event.value("protocol").toString() + event.value("event").toString(), "Panelvalue");
    }
}

}  // namespace

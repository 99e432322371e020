// End to end through kv_harness: a node-opcua server's variable sets an OPC UA Client tag, whose link
// carries the value to an OPC UA Server tag that a node-opcua client is subscribed to. A value typed
// into the harness for the client tag is written to the server's variable and comes the same way.
#include "opc_ua_test_support.h"

#include "harness_process.h"

#include <gtest/gtest.h>

namespace {

using namespace OpcUaTest;

QByteArray Configuration(quint16 plant_port, quint16 panel_port)
{
    return QStringLiteral(R"({
      "Plant": {"Type": "OPC UA Client", "CustomData": {"Ip": "%1"},
                "Tags": [{"Name": "label", "CustomData": {"Variable": "ns=1;s=String"},
                          "Links": [{"DestinationProtocol": "Panel", "DestinationTag": "mirror"}]}]},
      "Panel": {"Type": "OPC UA Server", "CustomData": {"Ip": "127.0.0.1", "Port": %2},
                "Tags": [{"Name": "mirror"}]}})")
        .arg(Url(plant_port))
        .arg(panel_port)
        .toUtf8();
}

TEST(OpcUaClientThroughHarness, ServerVariableTravelsAlongALinkToTheGatewaysOwnServer)
{
    ASSERT_EQ(MissingNpmPeers(), "");
    const quint16 plantPort = FreePort();
    PeerServer plant(plantPort);
    ASSERT_TRUE(plant.Start()) << plant.Lines().join('\n').toStdString();
    const quint16 panelPort = FreePort();
    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(Configuration(plantPort, panelPort)));
    for (const QString name : {"Plant", "Panel"})
        ASSERT_TRUE(harness.WaitForEvent({{"event", "status"}, {"protocol", name}, {"status", "Connected"}}))
            << name.toStdString();

    auto watcher = opcua_test::RunClient(QStringLiteral("opc.tcp://127.0.0.1:%1").arg(panelPort),
                                         {"subscribe|ns=2;s=mirror", "await|ns=2;s=mirror|hello",
                                          "await|ns=2;s=mirror|from the panel"});
    const auto first = opcua_test::Step(*watcher, "await", 60000);
    ASSERT_TRUE(first && first->value("ok").toBool()) << watcher->output().toStdString();

    harness.Send("publish Plant label from the panel");
    const std::optional<QJsonObject> written = plant.WaitFor({{"written", "String"}});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->value("value"), "from the panel");
    const auto second = opcua_test::Step(*watcher, "await");
    ASSERT_TRUE(second && second->value("ok").toBool()) << watcher->output().toStdString();
    for (const QJsonObject& event : harness.events)
        EXPECT_NE(event.value("event"), "error") << QJsonDocument(event).toJson().toStdString();
}

}  // namespace

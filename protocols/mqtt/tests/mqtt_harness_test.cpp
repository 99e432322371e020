// End to end through kv_harness against a real broker: a message on a tag's
// topic sets the tag and travels along a link to a tag of another MQTT
// protocol, which publishes it; a publish typed into the harness reaches the
// broker. Values written by the gateway go out with QoS 0 and without retain.
#include "harness_process.h"
#include "mosquitto_test_broker.h"
#include "test_support.h"

#include <QFile>
#include <QHash>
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

// Many MQTT protocols, spread over the worker threads, pointed at a port
// where nothing listens: each failed attempt is at most one line, worded as
// the failed connect it is, naming the broker, with the errno of that
// attempt rather than one that a neighbour's connect left behind.
TEST(MqttThroughHarness, RefusedConnectsAreOneLinePerAttemptNamingTheBroker)
{
    const quint16 closed = MosquittoTestBroker::FreePort();
    constexpr int kProtocols = 200;
    QJsonObject configuration;
    for (int i = 0; i < kProtocols; ++i)
        configuration.insert(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')),
                             QJsonObject{{"Type", "MQTT"},
                                         {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", closed}}}});
    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(QJsonDocument(configuration).toJson()));
    // Collects the events of the back-off's first attempts, near 0, 0.1,
    // 0.3, 0.7 and 1.5 s.
    harness.WaitForEvent({{"event", "none"}}, 2500);

    const QString expected =
        QStringLiteral("Could not connect to broker (127.0.0.1:%1: errno=111 (Connection refused))").arg(closed);
    QHash<QString, int> attempts;
    QHash<QString, int> lines;
    QStringList unexpected;
    for (const QJsonObject& event : std::as_const(harness.events)) {
        const QString protocol = event.value("protocol").toString();
        if (event.value("event") == "status" && event.value("status") == "Connecting")
            ++attempts[protocol];
        if (event.value("event") != "error")
            continue;
        ++lines[protocol];
        if (event.value("message") != expected)
            unexpected << QJsonDocument(event).toJson(QJsonDocument::Compact);
    }
    EXPECT_EQ(attempts.size(), kProtocols);
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.size()
                                      << " lines, the first: " << unexpected.value(0).toStdString();
    for (auto attempt = attempts.cbegin(); attempt != attempts.cend(); ++attempt) {
        EXPECT_GE(lines.value(attempt.key()), 1) << attempt.key().toStdString();
        EXPECT_LE(lines.value(attempt.key()), attempt.value()) << attempt.key().toStdString();
    }
}

// The demo configuration (a Modbus TCP server, an MQTT broker and an MQTT
// client of that broker) on ports of the test's own: every protocol comes up
// and nothing is logged as an error, though the client's first attempts come
// while the broker is still starting.
TEST(MqttThroughHarness, DemoConfigurationStartsWithoutErrors)
{
    QFile file(QStringLiteral(KV_DEMO_CONFIGURATION));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject protocols = QJsonDocument::fromJson(file.readAll()).object().value("protocols").toObject();
    ASSERT_FALSE(protocols.isEmpty());
    // Each port of the demo becomes a free one, the same for every protocol
    // that names it.
    QHash<int, quint16> ports;
    for (auto protocol = protocols.begin(); protocol != protocols.end(); ++protocol) {
        QJsonObject object = protocol.value().toObject();
        QJsonObject settings = object.value("CustomData").toObject();
        if (!settings.contains("Port"))
            continue;
        const int demoPort = settings.value("Port").toVariant().toInt();
        if (!ports.contains(demoPort)) {
            quint16 port = 0;
            do
                port = MosquittoTestBroker::FreePort();
            while (std::find(ports.cbegin(), ports.cend(), port) != ports.cend());
            ports.insert(demoPort, port);
        }
        settings.insert("Port", QString::number(ports.value(demoPort)));
        object.insert("CustomData", settings);
        *protocol = object;
    }

    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(QJsonDocument(protocols).toJson()));
    for (const QString& name : protocols.keys())
        ASSERT_TRUE(harness.WaitForEvent({{"event", "status"}, {"protocol", name}, {"status", "Connected"}}))
            << name.toStdString();
    for (const QJsonObject& event : std::as_const(harness.events))
        EXPECT_NE(event.value("event"), "error") << QJsonDocument(event).toJson().toStdString();
}

}  // namespace

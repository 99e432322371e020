#include "mosquitto_test_broker.h"
#include "sparkplug_payload.h"
#include "test_support.h"

#include "protocol_if.h"

#include <QProcess>

#include <gtest/gtest.h>

using Sparkplug::DataType;
using Sparkplug::Metric;
using Sparkplug::Payload;
using TestSupport::MakeTag;

namespace {

Payload Decoded(const MqttTestSubscriber::Message& message)
{
    const std::optional<Payload> payload = Sparkplug::DecodePayload(message.payload);
    EXPECT_TRUE(payload.has_value()) << message.topic.toStdString();
    return payload.value_or(Payload{});
}

QVariant BdSeq(const Payload& payload)
{
    for (const Metric& metric : payload.metrics) {
        if (metric.name == QStringLiteral("bdSeq")) {
            EXPECT_EQ(metric.dataType, DataType::Int64);
            return metric.value;
        }
    }
    ADD_FAILURE() << "no bdSeq metric";
    return {};
}

QByteArray RebirthCommand()
{
    Metric rebirth;
    rebirth.name = QStringLiteral("Node Control/Rebirth");
    rebirth.dataType = DataType::Boolean;
    rebirth.value = true;
    Payload payload;
    payload.metrics = {rebirth};
    return Sparkplug::EncodePayload(payload);
}

class SparkplugSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.Start());
        subscriber = std::make_unique<MqttTestSubscriber>(broker.Port(), QStringList{"spBv1.0/#"});
        ASSERT_TRUE(subscriber->WaitReady());
    }

    MqttTestSubscriber::Message Expect(const QString& topic)
    {
        MqttTestSubscriber::Message message;
        EXPECT_TRUE(subscriber->Next(topic, &message)) << "no message on " << topic.toStdString();
        EXPECT_EQ(message.topic, topic);
        return message;
    }

    MosquittoTestBroker broker;
    std::unique_ptr<MqttTestSubscriber> subscriber;
};

TEST_F(SparkplugSessionTest, BirthsDataRebirthAndOrderlyDeath)
{
    ProtocolData data;
    data.name = QStringLiteral("edge");
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", broker.Port()}, {"SparkplugEnabled", true},
                       {"SparkplugGroupId", "G"}, {"SparkplugEdgeNodeId", "N"}};
    data.AddNewTag(MakeTag("temp", {{"Variable", "Temperature"}, {"SparkplugMetric", true}}));
    data.AddNewTag(MakeTag("speed", {{"Variable", "Speed"}, {"SparkplugMetric", true},
                                     {"SparkplugDevice", "Pump"}, {"SparkplugDataType", "Int32"}}));
    const ProtocolIf::Pointer client = ProtocolIf::CreateProtocol(ProtocolType::Mqtt, data, nullptr);
    QStringList statuses;
    QObject::connect(client.get(), &ProtocolIf::ProtocolStatusChanged, client.get(),
                     [&statuses](const QString&, const QString& status, bool) { statuses << status; });
    client->Connect();

    const Payload birth = Decoded(Expect("spBv1.0/G/NBIRTH/N"));
    EXPECT_EQ(birth.seq, 0u);
    EXPECT_EQ(BdSeq(birth), QVariant::fromValue(qlonglong(0)));
    ASSERT_EQ(birth.metrics.size(), 3);
    EXPECT_EQ(birth.metrics[1].name, QStringLiteral("Node Control/Rebirth"));
    EXPECT_EQ(birth.metrics[2].name, QStringLiteral("Temperature"));
    EXPECT_TRUE(birth.metrics[2].isNull);
    const Payload deviceBirth = Decoded(Expect("spBv1.0/G/DBIRTH/N/Pump"));
    EXPECT_EQ(deviceBirth.seq, 1u);
    ASSERT_EQ(deviceBirth.metrics.size(), 1);
    EXPECT_EQ(deviceBirth.metrics[0].alias, 1u);  // "speed" sorts before "temp"

    EXPECT_TRUE(client->Publish("temp", "21.5", "src::tag").result());
    const MqttTestSubscriber::Message dataMessage = Expect("spBv1.0/G/NDATA/N");
    EXPECT_EQ(dataMessage.qos, 0);
    EXPECT_FALSE(dataMessage.retain);
    const Payload values = Decoded(dataMessage);
    EXPECT_EQ(values.seq, 2u);
    ASSERT_EQ(values.metrics.size(), 1);
    EXPECT_EQ(values.metrics[0].alias, 2u);
    EXPECT_TRUE(values.metrics[0].name.isEmpty());
    EXPECT_EQ(values.metrics[0].value, QVariant::fromValue(21.5));

    ASSERT_TRUE(MqttTestPublish(broker.Port(), "spBv1.0/G/NCMD/N", RebirthCommand()));
    const Payload rebirth = Decoded(Expect("spBv1.0/G/NBIRTH/N"));
    EXPECT_EQ(rebirth.seq, 0u);
    EXPECT_EQ(BdSeq(rebirth), QVariant::fromValue(qlonglong(0)));
    EXPECT_EQ(rebirth.metrics[2].value, QVariant::fromValue(21.5));
    Expect("spBv1.0/G/DBIRTH/N/Pump");

    client->Disconnect();
    const MqttTestSubscriber::Message death = Expect("spBv1.0/G/NDEATH/N");
    EXPECT_EQ(death.qos, 1);
    EXPECT_EQ(BdSeq(Decoded(death)), QVariant::fromValue(qlonglong(0)));

    // The next session, once the last one is torn down, announces itself
    // with the next bdSeq.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return statuses.contains("Disconnected"); }));
    client->Connect();
    EXPECT_EQ(BdSeq(Decoded(Expect("spBv1.0/G/NBIRTH/N"))), QVariant::fromValue(qlonglong(1)));
}

TEST_F(SparkplugSessionTest, BrokerDeliversTheDeathCertificateWhenTheGatewayIsKilled)
{
    QProcess gateway;
    gateway.setProcessChannelMode(QProcess::ForwardedChannels);
    gateway.start(QStringLiteral(KV_EDGE_NODE_PROCESS), {QString::number(broker.Port())});
    ASSERT_TRUE(gateway.waitForStarted(5000));
    const Payload birth = Decoded(Expect("spBv1.0/G/NBIRTH/N"));

    gateway.kill();  // SIGKILL: no orderly disconnect, only the will
    ASSERT_TRUE(gateway.waitForFinished(5000));
    const MqttTestSubscriber::Message death = Expect("spBv1.0/G/NDEATH/N");
    EXPECT_EQ(death.qos, 1);
    EXPECT_FALSE(death.retain);
    EXPECT_EQ(BdSeq(Decoded(death)), BdSeq(birth));
}

}  // namespace

#include "sparkplug_edge_node.h"

#include <gtest/gtest.h>

using Sparkplug::DataType;
using Sparkplug::Metric;
using Sparkplug::Payload;

namespace {

struct Published {
    QString topic;
    Payload payload;
    int qos = -1;
    bool retain = true;
};

SparkplugConfig::MetricSettings MetricSetting(const QString& tag, const QString& name, DataType type,
                                              const QString& device = QString())
{
    return {tag, name, device, type};
}

// An edge node on a recording transport whose answers the test can switch,
// with a clock that advances one millisecond per reading.
class EdgeNodeTest : public ::testing::Test {
protected:
    EdgeNodeTest()
        : node(SparkplugEdgeNode::Transport{
              [this](const QString& topic, const QByteArray& bytes, int qos, bool retain) {
                  if (!publishSucceeds) {
                      return false;
                  }
                  const std::optional<Payload> payload = Sparkplug::DecodePayload(bytes);
                  EXPECT_TRUE(payload.has_value()) << topic.toStdString();
                  published.append({topic, payload.value_or(Payload{}), qos, retain});
                  return true;
              },
              [this](const QString& topic, int qos) {
                  subscriptions.append({topic, qos});
                  return subscribeSucceeds;
              }})
    {
        node.SetClock([this] { return ++now; });
        node.Configure({QStringLiteral("G"), QStringLiteral("N"), true},
                       {MetricSetting("t_level", "Level", DataType::Double),
                        MetricSetting("t_speed", "Speed", DataType::Int32, "Pump1"),
                        MetricSetting("t_run", "Running", DataType::Boolean),
                        MetricSetting("t_mode", "Mode", DataType::String, "Pump2"),
                        MetricSetting("t_flow", "Flow", DataType::Float, "Pump1")});
    }

    // Runs a connection up to online and forgets what it published.
    void GoOnline()
    {
        node.BeginSession();
        ASSERT_TRUE(node.Connected(nullptr));
        ASSERT_TRUE(node.CommandSubscriptionGranted(1, nullptr));
        published.clear();
    }

    QByteArray RebirthCommand(const QVariant& value, bool isNull = false)
    {
        Metric rebirth;
        rebirth.name = QStringLiteral("Node Control/Rebirth");
        rebirth.dataType = DataType::Boolean;
        rebirth.value = value;
        rebirth.isNull = isNull;
        Payload payload;
        payload.metrics = {rebirth};
        return Sparkplug::EncodePayload(payload);
    }

    static const Metric* FindMetric(const Payload& payload, const QString& name)
    {
        for (const Metric& metric : payload.metrics) {
            if (metric.name == name) {
                return &metric;
            }
        }
        return nullptr;
    }

    quint64 now = 1000;
    bool publishSucceeds = true;
    bool subscribeSucceeds = true;
    QList<Published> published;
    QList<QPair<QString, int>> subscriptions;
    SparkplugEdgeNode node;
};

TEST_F(EdgeNodeTest, BdSeqStartsAtZeroAndWrapsAfter255)
{
    const SparkplugEdgeNode::Will first = node.BeginSession();
    EXPECT_EQ(first.topic, QStringLiteral("spBv1.0/G/NDEATH/N"));
    const std::optional<Payload> death = Sparkplug::DecodePayload(first.payload);
    ASSERT_TRUE(death.has_value());
    EXPECT_TRUE(death->timestamp.has_value());
    EXPECT_FALSE(death->seq.has_value());
    ASSERT_EQ(death->metrics.size(), 1);
    const Metric& bdSeq = death->metrics.first();
    EXPECT_EQ(bdSeq.name, QStringLiteral("bdSeq"));
    EXPECT_EQ(bdSeq.dataType, DataType::Int64);
    EXPECT_EQ(bdSeq.value, QVariant::fromValue(qlonglong(0)));
    EXPECT_FALSE(bdSeq.timestamp.has_value());
    EXPECT_FALSE(bdSeq.alias.has_value());

    for (int session = 2; session <= 256; ++session) {
        node.BeginSession();
    }
    const std::optional<Payload> wrapped = Sparkplug::DecodePayload(node.BeginSession().payload);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(wrapped->metrics.first().value, QVariant::fromValue(qlonglong(0)));
}

TEST_F(EdgeNodeTest, GrantedSubscriptionPublishesNodeAndDeviceBirths)
{
    node.BeginSession();
    node.BeginSession();  // a refused attempt still used up bdSeq 0
    ASSERT_TRUE(node.Connected(nullptr));
    ASSERT_EQ(subscriptions, (QList<QPair<QString, int>>{{QStringLiteral("spBv1.0/G/NCMD/N"), 1}}));
    EXPECT_TRUE(published.isEmpty());

    ASSERT_TRUE(node.UpdateMetric("t_level", "12.5", nullptr));  // before the SUBACK: stored only
    EXPECT_TRUE(published.isEmpty());
    ASSERT_TRUE(node.CommandSubscriptionGranted(1, nullptr));

    ASSERT_EQ(published.size(), 3);
    EXPECT_EQ(published[0].topic, QStringLiteral("spBv1.0/G/NBIRTH/N"));
    EXPECT_EQ(published[1].topic, QStringLiteral("spBv1.0/G/DBIRTH/N/Pump1"));
    EXPECT_EQ(published[2].topic, QStringLiteral("spBv1.0/G/DBIRTH/N/Pump2"));
    for (qsizetype index = 0; index < published.size(); ++index) {
        EXPECT_EQ(published[index].qos, 0);
        EXPECT_FALSE(published[index].retain);
        EXPECT_EQ(published[index].payload.seq, static_cast<quint64>(index));
    }

    const Payload& birth = published[0].payload;
    ASSERT_EQ(birth.metrics.size(), 4);
    EXPECT_EQ(birth.metrics[0].name, QStringLiteral("bdSeq"));
    EXPECT_EQ(birth.metrics[0].value, QVariant::fromValue(qlonglong(1)));
    EXPECT_EQ(birth.metrics[0].timestamp, birth.timestamp);
    EXPECT_EQ(birth.metrics[1].name, QStringLiteral("Node Control/Rebirth"));
    EXPECT_EQ(birth.metrics[1].dataType, DataType::Boolean);
    EXPECT_EQ(birth.metrics[1].value, QVariant::fromValue(false));
    EXPECT_EQ(birth.metrics[1].timestamp, birth.timestamp);

    const Metric& level = birth.metrics[2];
    EXPECT_EQ(level.name, QStringLiteral("Level"));
    EXPECT_EQ(level.alias, 1u);
    EXPECT_EQ(level.value, QVariant::fromValue(12.5));
    EXPECT_FALSE(level.isNull);
    EXPECT_LT(*level.timestamp, *birth.timestamp);  // when the value changed

    const Metric& running = birth.metrics[3];  // never written: null at birth time
    EXPECT_EQ(running.name, QStringLiteral("Running"));
    EXPECT_EQ(running.alias, 3u);
    EXPECT_TRUE(running.isNull);
    EXPECT_EQ(running.timestamp, birth.timestamp);

    const Payload& pump1 = published[1].payload;
    ASSERT_EQ(pump1.metrics.size(), 2);
    EXPECT_EQ(pump1.metrics[0].name, QStringLiteral("Speed"));
    EXPECT_EQ(pump1.metrics[1].name, QStringLiteral("Flow"));
    EXPECT_EQ(pump1.metrics[1].alias, 5u);
}

TEST_F(EdgeNodeTest, DataMessagesCarryAliasOrNameAndAdvanceSeq)
{
    GoOnline();
    ASSERT_TRUE(node.UpdateMetric("t_speed", " 42 ", nullptr));
    ASSERT_TRUE(node.UpdateMetric("t_level", "1.5", nullptr));
    ASSERT_EQ(published.size(), 2);

    EXPECT_EQ(published[0].topic, QStringLiteral("spBv1.0/G/DDATA/N/Pump1"));
    EXPECT_EQ(published[0].payload.seq, 3u);  // NBIRTH 0, DBIRTH 1 and 2
    const Metric& speed = published[0].payload.metrics.at(0);
    EXPECT_TRUE(speed.name.isEmpty());
    EXPECT_EQ(speed.alias, 2u);
    EXPECT_EQ(speed.dataType, DataType::Int32);
    EXPECT_EQ(speed.value, QVariant::fromValue(qlonglong(42)));
    EXPECT_TRUE(speed.timestamp.has_value());

    EXPECT_EQ(published[1].topic, QStringLiteral("spBv1.0/G/NDATA/N"));
    EXPECT_EQ(published[1].payload.seq, 4u);
    EXPECT_EQ(published[1].qos, 0);
    EXPECT_FALSE(published[1].retain);

    node.Configure({QStringLiteral("G"), QStringLiteral("N"), false},
                   {MetricSetting("t_level", "Level", DataType::Double)});
    ASSERT_TRUE(node.UpdateMetric("t_level", "2", nullptr));
    const Metric& byName = published.last().payload.metrics.at(0);
    EXPECT_EQ(byName.name, QStringLiteral("Level"));
    EXPECT_FALSE(byName.alias.has_value());
}

TEST_F(EdgeNodeTest, SeqWrapsAfter255)
{
    GoOnline();
    for (int message = 0; message < 256; ++message) {
        ASSERT_TRUE(node.UpdateMetric("t_level", QString::number(message), nullptr));
    }
    ASSERT_EQ(published.size(), 256);
    EXPECT_EQ(published[0].payload.seq, 3u);
    EXPECT_EQ(published[252].payload.seq, 255u);
    EXPECT_EQ(published[253].payload.seq, 0u);
    EXPECT_EQ(published[255].payload.seq, 2u);
}

TEST_F(EdgeNodeTest, RebirthCommandRepeatsBirthsWithTheSameBdSeq)
{
    GoOnline();
    ASSERT_TRUE(node.UpdateMetric("t_level", "1", nullptr));
    published.clear();

    QString error;
    EXPECT_TRUE(node.HandleMessage("spBv1.0/G/NCMD/N", RebirthCommand(true), &error));
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(published.size(), 3);
    EXPECT_EQ(published[0].topic, QStringLiteral("spBv1.0/G/NBIRTH/N"));
    EXPECT_EQ(published[0].payload.seq, 0u);
    EXPECT_EQ(FindMetric(published[0].payload, "bdSeq")->value, QVariant::fromValue(qlonglong(0)));
    EXPECT_EQ(FindMetric(published[0].payload, "Level")->value, QVariant::fromValue(1.0));

    ASSERT_TRUE(node.UpdateMetric("t_level", "2", nullptr));
    EXPECT_EQ(published.last().payload.seq, 3u);  // 1 plus the two DBIRTHs
}

TEST_F(EdgeNodeTest, OtherCommandsAreConsumedWithoutEffect)
{
    Payload otherCommand;
    Metric reboot;
    reboot.name = QStringLiteral("Node Control/Reboot");
    reboot.dataType = DataType::Boolean;
    reboot.value = true;
    otherCommand.metrics = {reboot};

    // Before Connected an NCMD is consumed but does nothing.
    node.BeginSession();
    EXPECT_TRUE(node.HandleMessage("spBv1.0/G/NCMD/N", RebirthCommand(true), nullptr));
    EXPECT_TRUE(published.isEmpty());

    GoOnline();
    const QList<QByteArray> ignored = {RebirthCommand(false), RebirthCommand(true, true),
                                       Sparkplug::EncodePayload(otherCommand), QByteArray("\x80", 1)};
    for (const QByteArray& command : ignored) {
        EXPECT_TRUE(node.HandleMessage("spBv1.0/G/NCMD/N", command, nullptr));
    }
    EXPECT_FALSE(node.HandleMessage("spBv1.0/G/NCMD/Other", RebirthCommand(true), nullptr));
    EXPECT_FALSE(node.HandleMessage("spBv1.0/G/DCMD/N/Pump1", RebirthCommand(true), nullptr));
    EXPECT_FALSE(node.HandleMessage("plain/topic", QByteArray(), nullptr));
    EXPECT_TRUE(published.isEmpty());

    node.ConnectionLost();
    EXPECT_TRUE(node.HandleMessage("spBv1.0/G/NCMD/N", RebirthCommand(true), nullptr));
    EXPECT_TRUE(published.isEmpty());
    // Only the node's commands are ever subscribed, never device commands.
    for (const auto& subscription : subscriptions) {
        EXPECT_EQ(subscription.first, QStringLiteral("spBv1.0/G/NCMD/N"));
    }
}

TEST_F(EdgeNodeTest, RefusedCommandSubscriptionMeansNoBirths)
{
    for (int granted : {128, -1, 3}) {
        SCOPED_TRACE(granted);
        node.BeginSession();
        ASSERT_TRUE(node.Connected(nullptr));
        QString error;
        EXPECT_FALSE(node.CommandSubscriptionGranted(granted, &error));
        EXPECT_EQ(error, QStringLiteral("The broker refused the Sparkplug B command subscription"));
        EXPECT_TRUE(node.UpdateMetric("t_level", "3", nullptr));
        EXPECT_TRUE(published.isEmpty());
        node.ConnectionLost();
    }
    // A SUBACK without an active session changes nothing.
    EXPECT_TRUE(node.CommandSubscriptionGranted(0, nullptr));
    EXPECT_TRUE(published.isEmpty());
}

TEST_F(EdgeNodeTest, SubscribeThatIsNotQueuedIsReported)
{
    subscribeSucceeds = false;
    node.BeginSession();
    QString error;
    EXPECT_FALSE(node.Connected(&error));
    EXPECT_EQ(error, QStringLiteral("Could not subscribe to the Sparkplug B commands"));
}

TEST_F(EdgeNodeTest, FailedDataMessageKeepsTheValueAndReusesSeq)
{
    GoOnline();
    publishSucceeds = false;
    QString error;
    EXPECT_FALSE(node.UpdateMetric("t_level", "7", &error));
    EXPECT_EQ(error, QStringLiteral("Could not publish the value of tag \"t_level\""));

    publishSucceeds = true;
    ASSERT_TRUE(node.UpdateMetric("t_speed", "1", nullptr));
    EXPECT_EQ(published.last().payload.seq, 3u);
    ASSERT_TRUE(node.HandleMessage("spBv1.0/G/NCMD/N", RebirthCommand(true), nullptr));
    EXPECT_EQ(FindMetric(published[1].payload, "Level")->value, QVariant::fromValue(7.0));
}

TEST_F(EdgeNodeTest, FailedBirthsAreRetriedByTheNextValue)
{
    node.BeginSession();
    ASSERT_TRUE(node.Connected(nullptr));
    publishSucceeds = false;
    QString error;
    EXPECT_FALSE(node.CommandSubscriptionGranted(0, &error));
    EXPECT_EQ(error, QStringLiteral("Could not publish the Sparkplug B births"));

    publishSucceeds = true;
    ASSERT_TRUE(node.UpdateMetric("t_run", "on", nullptr));
    ASSERT_EQ(published.size(), 3);  // the births, carrying the new value
    EXPECT_EQ(published[0].payload.seq, 0u);
    EXPECT_EQ(FindMetric(published[0].payload, "Running")->value, QVariant::fromValue(true));
    ASSERT_TRUE(node.UpdateMetric("t_run", "off", nullptr));
    EXPECT_EQ(published.last().topic, QStringLiteral("spBv1.0/G/NDATA/N"));
}

TEST_F(EdgeNodeTest, RefusedValuesLeaveTheMetricUnchanged)
{
    QString error;
    EXPECT_FALSE(node.UpdateMetric("unknown", "1", &error));
    EXPECT_EQ(error, QStringLiteral("Tag \"unknown\" is not a Sparkplug metric"));
    EXPECT_FALSE(node.UpdateMetric("t_speed", "fast", &error));
    EXPECT_EQ(error, QStringLiteral("\"fast\" is not a valid Int32 value"));
    EXPECT_TRUE(node.HasMetric("t_speed"));
    EXPECT_FALSE(node.HasMetric("T_SPEED"));

    GoOnline();
    EXPECT_FALSE(node.UpdateMetric("t_speed", "99999999999", nullptr));
    EXPECT_TRUE(published.isEmpty());
}

TEST_F(EdgeNodeTest, ReconfigureKeepsValuesOnlyWhenTheTypeStays)
{
    ASSERT_TRUE(node.UpdateMetric("t_level", "4.5", nullptr));
    ASSERT_TRUE(node.UpdateMetric("t_speed", "9", nullptr));
    node.Configure({QStringLiteral("G"), QStringLiteral("N"), true},
                   {MetricSetting("t_speed", "Speed", DataType::Int64, "Pump1"),
                    MetricSetting("t_level", "Tank level", DataType::Double, "Tank")});
    EXPECT_EQ(node.Devices(), (QStringList{"Pump1", "Tank"}));

    GoOnline();
    node.HandleMessage("spBv1.0/G/NCMD/N", RebirthCommand(true), nullptr);
    ASSERT_EQ(published.size(), 3);
    const Metric* speed = FindMetric(published[1].payload, "Speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(speed->isNull);  // Int32 -> Int64 dropped the value
    const Metric* level = FindMetric(published[2].payload, "Tank level");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->value, QVariant::fromValue(4.5));
    EXPECT_EQ(level->alias, 2u);
    EXPECT_EQ(level->timestamp, 1001u);  // the first clock reading, when the value arrived
}

TEST_F(EdgeNodeTest, OrderlyDisconnectSendsTheDeathCertificate)
{
    node.Disconnect();  // no session: nothing to say
    EXPECT_TRUE(published.isEmpty());

    GoOnline();
    node.ConnectionLost();  // the broker delivers the will instead
    EXPECT_TRUE(published.isEmpty());

    GoOnline();
    node.Disconnect();
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(published[0].topic, QStringLiteral("spBv1.0/G/NDEATH/N"));
    EXPECT_EQ(published[0].qos, 1);
    EXPECT_FALSE(published[0].retain);
    EXPECT_EQ(published[0].payload.metrics.at(0).value, QVariant::fromValue(qlonglong(1)));

    // Offline again: new values are only stored.
    EXPECT_TRUE(node.UpdateMetric("t_level", "1", nullptr));
    EXPECT_EQ(published.size(), 1);
}

}  // namespace

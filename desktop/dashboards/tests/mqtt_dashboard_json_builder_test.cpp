// The dashboard description against whole expected documents: the broker
// object's defaults, which tags are on the dashboard, and what each card and
// trend says.
#include "mqtt_dashboard_json_builder.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

struct TagFixture {
    QString key;
    QString storedName;
    QVariantMap settings;
};

ProtocolData Mqtt(const QVariantMap& settings, const QList<TagFixture>& tags)
{
    ProtocolData data;
    data.name = QStringLiteral("plant");
    data.type = ProtocolType::Mqtt;
    data.customData = settings;
    for (const TagFixture& fixture : tags) {
        ProtocolTag tag;
        tag.name = fixture.storedName;
        tag.customData = fixture.settings;
        data.tags.insert(fixture.key, tag);
    }
    return data;
}

const QVariantMap kInclude{{"DashboardMode", "Include"}};

QVariantMap Included(QVariantMap settings)
{
    settings.insert("DashboardMode", "Include");
    return settings;
}

// The parts every trend of topic t shares.
QString History(const QString& topic)
{
    return QStringLiteral(R"("history":{"defaultMaxPoints":5000,"defaultRangeMs":3600000,"maxPoints":50000,)"
                          R"("maxPointsPerChunk":500,"requestTopic":"request/%1","responsePrefix":"response/"})")
        .arg(topic);
}

QString Document(const QString& broker, const QString& cards, const QString& trends)
{
    return QStringLiteral(R"({"broker":%1,"cards":[%2],"subtitle":"Clear health status and recent trends for )"
                          R"(operations and business teams.","title":"Factory Sensor Overview","trends":[%3]})")
        .arg(broker, cards, trends);
}

const QString kPlainBroker = R"({"autoConnect":true,"host":"10.0.0.5","port":1883})";

struct Case {
    const char* name;
    ProtocolData data;
    QString expected;
};

}  // namespace

TEST(MqttDashboardJsonBuilderTest, DocumentsOfProtocols)
{
    const QVariantMap broker{{"Ip", "10.0.0.5"}};
    const QString plainTrend = QStringLiteral(R"({%1,"lineColor":"#2f7dd7","title":"%2 Trend","topic":"%3",)"
                                              R"("trendLabel":"Last 1 hour"})");
    const QString plainCard = R"({"status":"Normal","title":"%1","topic":"%2","value":0})";
    const QList<Case> cases{
        {"no port, no tags", Mqtt(broker, {}), Document(kPlainBroker, "", "")},
        {"port as text", Mqtt({{"Ip", " h "}, {"Port", "8883"}}, {}),
         Document(R"({"autoConnect":true,"host":" h ","port":8883})", "", "")},
        {"port that is no number", Mqtt({{"Ip", "h"}, {"Port", "mqtt"}}, {}),
         Document(R"({"autoConnect":true,"host":"h","port":0})", "", "")},
        {"no address at all", Mqtt({}, {}), Document(R"({"autoConnect":true,"host":"","port":1883})", "", "")},
        {"blank user and empty password left out", Mqtt({{"Ip", "10.0.0.5"}, {"User", "   "}, {"Pass", ""}}, {}),
         Document(kPlainBroker, "", "")},
        {"user trimmed, password kept as typed", Mqtt({{"Ip", "10.0.0.5"}, {"User", " op "}, {"Pass", " p w "}}, {}),
         Document(R"({"autoConnect":true,"host":"10.0.0.5","password":" p w ","port":1883,"username":"op"})", "",
                  "")},
        {"Include only exactly",
         Mqtt(broker, {{"a", "a", {{"DashboardMode", "include"}}},
                       {"b", "b", {{"DashboardMode", " Include"}}},
                       {"c", "c", {{"DashboardMode", "Include "}}},
                       {"d", "d", {{"DashboardMode", "Ignore"}}},
                       {"e", "e", {}},
                       {"f", "f", kInclude}}),
         Document(kPlainBroker, plainCard.arg("f", "f"), plainTrend.arg(History("f"), "f", "f"))},
        {"Sparkplug metrics left out when the node is on",
         Mqtt({{"Ip", "10.0.0.5"}, {"SparkplugEnabled", "true"}},
              {{"m", "m", Included({{"SparkplugMetric", "Temperature"}})},
               {"n", "n", Included({{"SparkplugMetric", "false"}})},
               {"o", "o", Included({{"SparkplugMetric", "0"}})},
               {"p", "p", Included({{"SparkplugMetric", ""}})}}),
         Document(kPlainBroker,
                  plainCard.arg("n", "n") + "," + plainCard.arg("o", "o") + "," + plainCard.arg("p", "p"),
                  plainTrend.arg(History("n"), "n", "n") + "," + plainTrend.arg(History("o"), "o", "o") + "," +
                      plainTrend.arg(History("p"), "p", "p"))},
        {"Sparkplug metrics stay when the node is off",
         Mqtt({{"Ip", "10.0.0.5"}, {"SparkplugEnabled", false}},
              {{"m", "m", Included({{"SparkplugMetric", "Temperature"}})}}),
         Document(kPlainBroker, plainCard.arg("m", "m"), plainTrend.arg(History("m"), "m", "m"))},
        {"topic from Variable, name from the key when the stored one is empty",
         Mqtt(broker, {{"k", "", Included({{"Variable", "  plant/line1/temp  "}})}}),
         Document(kPlainBroker, plainCard.arg("k", "plant/line1/temp"),
                  plainTrend.arg(History("plant/line1/temp"), "k", "plant/line1/temp"))},
        {"Min without Max, unit, colour",
         Mqtt(broker, {{"t", "t", Included({{"Min", 10}, {"Unit", " °C "}, {"Color", "#ff0000"}})}}),
         Document(kPlainBroker,
                  R"({"status":"Normal","subtitle":"Target band: 10-","title":"t","topic":"t","unit":"°C","value":0})",
                  QStringLiteral(R"({%1,"lineColor":"#ff0000","minY":10,"title":"t Trend","topic":"t",)"
                                 R"("trendLabel":"Last 1 hour","unit":"°C"})")
                      .arg(History("t")))},
        {"Max as text, empty colour, blank unit",
         Mqtt(broker, {{"t", "t", Included({{"Max", "99.5"}, {"Unit", "  "}, {"Color", ""}})}}),
         Document(kPlainBroker, R"({"status":"Normal","subtitle":"Target band: -99.5","title":"t","topic":"t","value":0})",
                  QStringLiteral(R"({%1,"lineColor":"","maxY":99.5,"title":"t Trend","topic":"t",)"
                                 R"("trendLabel":"Last 1 hour"})")
                      .arg(History("t")))},
        {"tags in key order, cards and trends alike",
         Mqtt(broker, {{"b", "b", kInclude}, {"B", "B", kInclude}, {"a", "a", kInclude}}),
         Document(kPlainBroker, plainCard.arg("B", "B") + "," + plainCard.arg("a", "a") + "," + plainCard.arg("b", "b"),
                  plainTrend.arg(History("B"), "B", "B") + "," + plainTrend.arg(History("a"), "a", "a") + "," +
                      plainTrend.arg(History("b"), "b", "b"))},
    };
    const MqttDashboardJsonBuilder builder;
    for (const Case& c : cases) {
        const QByteArray built = builder.Build(c.data).toJson(QJsonDocument::Compact);
        // The compact text is what the generator receives: compared as text,
        // so key order and number forms count too.
        EXPECT_EQ(built.toStdString(), c.expected.toUtf8().toStdString()) << c.name;
    }
}

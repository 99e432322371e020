#include "sparkplug_config.h"

#include <gtest/gtest.h>

using SparkplugConfig::MetricSettings;
using SparkplugConfig::NodeSettings;
using Settings = QMap<QString, QVariant>;

namespace {

const QString kIdSuffix = QStringLiteral(" cannot be empty or contain '/', '+' or '#'");

TEST(SparkplugConfigNode, ReadsTheNodeIdentity)
{
    const std::optional<NodeSettings> node = SparkplugConfig::ParseNode(
        {{"SparkplugGroupId", "  Plant 1 "}, {"SparkplugEdgeNodeId", "Gateway"}}, nullptr);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->groupId, QStringLiteral("Plant 1"));
    EXPECT_EQ(node->edgeNodeId, QStringLiteral("Gateway"));
    EXPECT_TRUE(node->useAliases);

    const struct {
        QVariant setting;
        bool expected;
    } aliasCases[] = {{QStringLiteral("false"), false}, {QStringLiteral("FALSE"), false}, {QStringLiteral("0"), false},
                      {false, false}, {0, false}, {QStringLiteral("yes"), true}, {1, true}};
    for (const auto& entry : aliasCases) {
        SCOPED_TRACE(entry.setting.toString().toStdString());
        const std::optional<NodeSettings> parsed = SparkplugConfig::ParseNode(
            {{"SparkplugGroupId", "G"}, {"SparkplugEdgeNodeId", "N"}, {"SparkplugUseAliases", entry.setting}},
            nullptr);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->useAliases, entry.expected);
    }
}

TEST(SparkplugConfigNode, RefusesBadIdentifiersWithTheSettingsName)
{
    const struct {
        Settings settings;
        QString message;
    } cases[] = {
        {{{"SparkplugEdgeNodeId", "N"}}, QStringLiteral("Sparkplug group ID") + kIdSuffix},
        {{{"SparkplugGroupId", "   "}, {"SparkplugEdgeNodeId", "N"}}, QStringLiteral("Sparkplug group ID") + kIdSuffix},
        {{{"SparkplugGroupId", "a/b"}, {"SparkplugEdgeNodeId", "N"}}, QStringLiteral("Sparkplug group ID") + kIdSuffix},
        {{{"SparkplugGroupId", "G"}, {"SparkplugEdgeNodeId", "N#"}}, QStringLiteral("Sparkplug edge node ID") + kIdSuffix},
        {{{"SparkplugGroupId", "G"}, {"SparkplugEdgeNodeId", "+"}}, QStringLiteral("Sparkplug edge node ID") + kIdSuffix},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message.toStdString());
        QString error;
        EXPECT_FALSE(SparkplugConfig::ParseNode(entry.settings, &error).has_value());
        EXPECT_EQ(error, entry.message);
        EXPECT_FALSE(SparkplugConfig::ParseNode(entry.settings, nullptr).has_value());
    }
}

TEST(SparkplugConfigMetric, ReadsAMetricTag)
{
    const std::optional<MetricSettings> metric = SparkplugConfig::ParseMetric(
        QStringLiteral("tank"),
        {{"Variable", " Tank/Level "}, {"SparkplugDevice", " Pump1 "}, {"SparkplugDataType", "  int32 "}}, nullptr);
    ASSERT_TRUE(metric.has_value());
    EXPECT_EQ(metric->tagName, QStringLiteral("tank"));
    EXPECT_EQ(metric->metricName, QStringLiteral("Tank/Level"));
    EXPECT_EQ(metric->deviceId, QStringLiteral("Pump1"));
    EXPECT_EQ(metric->dataType, Sparkplug::DataType::Int32);

    const std::optional<MetricSettings> defaults =
        SparkplugConfig::ParseMetric(QStringLiteral("t"), {{"Variable", "Level"}}, nullptr);
    ASSERT_TRUE(defaults.has_value());
    EXPECT_TRUE(defaults->deviceId.isEmpty());
    EXPECT_EQ(defaults->dataType, Sparkplug::DataType::Double);
}

TEST(SparkplugConfigMetric, ReservedNamesAreCaseSensitiveAndNodeOnly)
{
    const struct {
        Settings settings;
        bool accepted;
    } cases[] = {
        {{{"Variable", "bdSeq"}}, false},
        {{{"Variable", "bdseq"}}, true},
        {{{"Variable", "Node Control/Anything"}}, false},
        {{{"Variable", "Node Control/"}}, false},
        {{{"Variable", "Node Control"}}, true},
        {{{"Variable", "bdSeq"}, {"SparkplugDevice", "D"}}, true},
        {{{"Variable", "Node Control/Rebirth"}, {"SparkplugDevice", "D"}}, true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.settings.value("Variable").toString().toStdString());
        QString error;
        EXPECT_EQ(SparkplugConfig::ParseMetric(QStringLiteral("t"), entry.settings, &error).has_value(),
                  entry.accepted);
        if (!entry.accepted) {
            EXPECT_EQ(error, QStringLiteral("Tag \"t\": metric name \"%1\" is reserved by Sparkplug B")
                                 .arg(entry.settings.value("Variable").toString()));
        }
    }
}

TEST(SparkplugConfigMetric, ReportsTheFirstFaultOfATag)
{
    const struct {
        Settings settings;
        QString message;
    } cases[] = {
        // An empty name is found before the bad device and the bad type.
        {{{"Variable", "  "}, {"SparkplugDevice", "a/b"}, {"SparkplugDataType", "Nope"}},
         QStringLiteral("Tag \"t\": metric name cannot be empty")},
        {{{"Variable", "m"}, {"SparkplugDevice", "a+b"}}, QStringLiteral("Tag \"t\": device ID") + kIdSuffix},
        {{{"Variable", "m"}, {"SparkplugDataType", ""}}, QStringLiteral("Tag \"t\": unknown Sparkplug data type \"\"")},
        {{{"Variable", "m"}, {"SparkplugDataType", " Int128 "}},
         QStringLiteral("Tag \"t\": unknown Sparkplug data type \" Int128 \"")},
        {{{"Variable", "m"}, {"SparkplugDataType", "Text"}}, QStringLiteral("Tag \"t\": unknown Sparkplug data type \"Text\"")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message.toStdString());
        QString error;
        EXPECT_FALSE(SparkplugConfig::ParseMetric(QStringLiteral("t"), entry.settings, &error).has_value());
        EXPECT_EQ(error, entry.message);
    }
}

Settings MetricTag(const QString& name, const QString& device = QString())
{
    Settings settings{{"SparkplugMetric", true}, {"Variable", name}};
    if (!device.isEmpty()) {
        settings.insert("SparkplugDevice", device);
    }
    return settings;
}

TEST(SparkplugConfigMetrics, CollectsMetricTagsInNameOrder)
{
    const QMap<QString, Settings> tags = {
        {"b", MetricTag("Level")},
        {"a", MetricTag("Level", "Pump1")},
        {"c", {{"SparkplugMetric", "false"}, {"Variable", ""}}},
        {"d", {{"Variable", "plain/topic"}}},
        {"e", MetricTag("Level", "Pump2")},
    };
    const std::optional<QList<MetricSettings>> metrics = SparkplugConfig::ParseMetrics(tags, nullptr);
    ASSERT_TRUE(metrics.has_value());
    ASSERT_EQ(metrics->size(), 3);
    EXPECT_EQ(metrics->at(0).tagName, QStringLiteral("a"));
    EXPECT_EQ(metrics->at(1).tagName, QStringLiteral("b"));
    EXPECT_EQ(metrics->at(2).tagName, QStringLiteral("e"));

    const std::optional<QList<MetricSettings>> none = SparkplugConfig::ParseMetrics({}, nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST(SparkplugConfigMetrics, RefusesARepeatedNameOnTheSameNodeOrDevice)
{
    const struct {
        QMap<QString, Settings> tags;
        QString message;
    } cases[] = {
        {{{"z", MetricTag("Level")}, {"y", MetricTag("Level")}},
         QStringLiteral("Tag \"z\": metric name \"Level\" is already used")},
        {{{"a", MetricTag("Level", "P")}, {"b", MetricTag("Level", "P")}},
         QStringLiteral("Tag \"b\": metric name \"Level\" is already used on device \"P\"")},
        {{{"a", MetricTag("Level")}, {"b", MetricTag("")}}, QStringLiteral("Tag \"b\": metric name cannot be empty")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message.toStdString());
        QString error;
        EXPECT_FALSE(SparkplugConfig::ParseMetrics(entry.tags, &error).has_value());
        EXPECT_EQ(error, entry.message);
    }
}

}  // namespace

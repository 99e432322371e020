#include "sparkplug_config.h"

#include "sparkplug_metric_codec.h"
#include "sparkplug_topic.h"

#include <QPair>
#include <QSet>

namespace SparkplugConfig {
namespace {

// The tag setting that names a tag's counterpart on the wire: here the metric name.
constexpr char kVariableKey[] = "Variable";

QString InvalidIdMessage(const QString& settingName)
{
    return settingName + QStringLiteral(" cannot be empty or contain '/', '+' or '#'");
}

bool Fail(QString* error, const QString& message)
{
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

QString TrimmedText(const QMap<QString, QVariant>& settings, const char* key)
{
    return settings.value(QString::fromLatin1(key)).toString().trimmed();
}

bool IsReservedNodeMetric(const QString& name)
{
    return name == QLatin1String(kBdSeqMetric) || name.startsWith(QLatin1String(kNodeControlPrefix));
}

}  // namespace

std::optional<NodeSettings> ParseNode(const QMap<QString, QVariant>& settings, QString* error)
{
    NodeSettings node;
    node.groupId = TrimmedText(settings, kGroupIdKey);
    node.edgeNodeId = TrimmedText(settings, kEdgeNodeIdKey);
    node.useAliases = settings.value(QString::fromLatin1(kUseAliasesKey), true).toBool();
    if (!SparkplugTopic::IsValidId(node.groupId)) {
        Fail(error, InvalidIdMessage(QStringLiteral("Sparkplug group ID")));
        return std::nullopt;
    }
    if (!SparkplugTopic::IsValidId(node.edgeNodeId)) {
        Fail(error, InvalidIdMessage(QStringLiteral("Sparkplug edge node ID")));
        return std::nullopt;
    }
    return node;
}

std::optional<MetricSettings> ParseMetric(const QString& tagName, const QMap<QString, QVariant>& settings,
                                          QString* error)
{
    MetricSettings metric;
    metric.tagName = tagName;
    metric.metricName = TrimmedText(settings, kVariableKey);
    metric.deviceId = TrimmedText(settings, kDeviceKey);
    const QString typeText =
        settings.value(QString::fromLatin1(kDataTypeKey), QString::fromLatin1(kDefaultDataType)).toString();
    metric.dataType = SparkplugMetricCodec::DataTypeFromName(typeText);

    if (metric.metricName.isEmpty()) {
        Fail(error, QStringLiteral("Tag \"%1\": metric name cannot be empty").arg(tagName));
        return std::nullopt;
    }
    if (metric.deviceId.isEmpty() && IsReservedNodeMetric(metric.metricName)) {
        Fail(error, QStringLiteral("Tag \"%1\": metric name \"%2\" is reserved by Sparkplug B")
                        .arg(tagName, metric.metricName));
        return std::nullopt;
    }
    if (!metric.deviceId.isEmpty() && !SparkplugTopic::IsValidId(metric.deviceId)) {
        Fail(error, InvalidIdMessage(QStringLiteral("Tag \"%1\": device ID").arg(tagName)));
        return std::nullopt;
    }
    if (metric.dataType == Sparkplug::DataType::Unknown) {
        Fail(error, QStringLiteral("Tag \"%1\": unknown Sparkplug data type \"%2\"").arg(tagName, typeText));
        return std::nullopt;
    }
    return metric;
}

std::optional<QList<MetricSettings>> ParseMetrics(const QMap<QString, QMap<QString, QVariant>>& tags,
                                                  QString* error)
{
    QList<MetricSettings> metrics;
    QSet<QPair<QString, QString>> used;  // (device ID, metric name)
    for (auto tag = tags.cbegin(); tag != tags.cend(); ++tag) {
        if (!tag.value().value(QString::fromLatin1(Protocols::kSparkplugMetricKey)).toBool()) {
            continue;
        }
        std::optional<MetricSettings> metric = ParseMetric(tag.key(), tag.value(), error);
        if (!metric) {
            return std::nullopt;
        }
        const QPair<QString, QString> identity(metric->deviceId, metric->metricName);
        if (used.contains(identity)) {
            const QString onDevice = metric->deviceId.isEmpty()
                ? QString()
                : QStringLiteral(" on device \"%1\"").arg(metric->deviceId);
            Fail(error, QStringLiteral("Tag \"%1\": metric name \"%2\" is already used%3")
                            .arg(tag.key(), metric->metricName, onDevice));
            return std::nullopt;
        }
        used.insert(identity);
        metrics.append(*metric);
    }
    return metrics;
}

}  // namespace SparkplugConfig

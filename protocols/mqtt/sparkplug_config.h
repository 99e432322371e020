#pragma once

#include "sparkplug_payload.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

namespace Protocols {
// Protocol setting of the MQTT client: run it as a Sparkplug B edge node.
inline constexpr char kSparkplugEnabledKey[] = "SparkplugEnabled";
// Tag setting of the MQTT client: publish the tag as a Sparkplug B metric.
inline constexpr char kSparkplugMetricKey[] = "SparkplugMetric";
}  // namespace Protocols

// The Sparkplug B edge node's settings read from the protocol and tag
// settings. Stateless; callable from any thread.
namespace SparkplugConfig {

inline constexpr char kGroupIdKey[] = "SparkplugGroupId";
inline constexpr char kEdgeNodeIdKey[] = "SparkplugEdgeNodeId";
inline constexpr char kUseAliasesKey[] = "SparkplugUseAliases";
inline constexpr char kDeviceKey[] = "SparkplugDevice";
inline constexpr char kDataTypeKey[] = "SparkplugDataType";
inline constexpr char kDefaultDataType[] = "Double";

// Metric names the edge node keeps for itself (node metrics only).
inline constexpr char kBdSeqMetric[] = "bdSeq";
inline constexpr char kNodeControlPrefix[] = "Node Control/";
inline constexpr char kRebirthMetric[] = "Node Control/Rebirth";

struct NodeSettings {
    QString groupId;
    QString edgeNodeId;
    bool useAliases = true;
};

struct MetricSettings {
    QString tagName;
    QString metricName;
    QString deviceId;  // empty: a metric of the edge node itself
    Sparkplug::DataType dataType = Sparkplug::DataType::Unknown;
};

// The node identity; nothing (and error, when not null) when the group or
// edge node ID is empty or holds '/', '+' or '#'.
std::optional<NodeSettings> ParseNode(const QMap<QString, QVariant>& settings, QString* error);

// One metric tag's settings; nothing on the first fault found.
std::optional<MetricSettings> ParseMetric(const QString& tagName, const QMap<QString, QVariant>& settings,
                                          QString* error);

// The metrics among all tags (by tag name), in tag-name order; nothing when
// any metric tag is faulty or a metric name repeats on the node or a device.
std::optional<QList<MetricSettings>> ParseMetrics(const QMap<QString, QMap<QString, QVariant>>& tags,
                                                  QString* error);

}  // namespace SparkplugConfig

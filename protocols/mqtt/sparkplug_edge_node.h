#pragma once

#include "sparkplug_config.h"
#include "sparkplug_payload.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// One Sparkplug B edge node on an MQTT connection that its owner drives: the
// owner hands in how to publish and subscribe, and reports each stage of the
// connection. The node keeps the metrics and their last values, builds the
// death certificate for the MQTT will, sends births once the command
// subscription is granted, data messages for new values, rebirths on command
// and the death certificate on an orderly disconnect. Not thread-safe: used
// only on its owner's thread.
class SparkplugEdgeNode {
public:
    struct Transport {
        // True when the message was queued.
        std::function<bool(const QString& topic, const QByteArray& payload, int qos, bool retain)> publish;
        // True when the subscription request was queued.
        std::function<bool(const QString& topic, int qos)> subscribe;
    };

    struct Will {
        QString topic;
        QByteArray payload;
    };

    struct MetricState {
        QString tagName;
        QString metricName;
        QString deviceId;  // empty: a metric of the node itself
        Sparkplug::DataType dataType = Sparkplug::DataType::Unknown;
        quint64 alias = 0;      // position in the configured list plus 1
        QVariant value;         // invalid until the first value
        quint64 timestamp = 0;  // UTC milliseconds of the last value change
    };

    explicit SparkplugEdgeNode(Transport transport);

    // Replaces the time source (UTC milliseconds since the epoch).
    void SetClock(std::function<quint64()> clock);

    // Takes new settings; a metric whose tag and data type are unchanged keeps
    // its value and timestamp. Sequence numbers and session state stay.
    void Configure(const SparkplugConfig::NodeSettings& node, const QList<SparkplugConfig::MetricSettings>& metrics);

    // Called before every connect attempt: the next bdSeq and its death
    // certificate, to be registered as the MQTT will.
    Will BeginSession();

    // The broker accepted the connection: subscribe to the node's commands.
    bool Connected(QString* error);

    // The command subscription was answered with the granted QoS (128: refused).
    bool CommandSubscriptionGranted(int grantedQos, QString* error);

    // NBIRTH, then one DBIRTH per device, with seq starting again at 0.
    bool PublishBirths(QString* error);
    // One birth certificate; an empty device means the node's own.
    bool PublishBirth(const QString& device);

    // Stores a new value for the metric fed by tag and sends it when online.
    bool UpdateMetric(const QString& tag, const QString& valueText, QString* error);

    // True when the message was this node's command and has been consumed.
    bool HandleMessage(const QString& topic, const QByteArray& payload, QString* error);

    // Orderly end of the session: sends the death certificate itself.
    void Disconnect();
    // The connection broke; the broker delivers the will.
    void ConnectionLost();

    bool HasMetric(const QString& tag) const;
    // Distinct device IDs in order of first appearance among the metrics.
    QStringList Devices() const;
    QString Topic(const char* messageType, const QString& device) const;
    QByteArray DeathPayload() const;

private:
    Sparkplug::Metric BdSeqMetric() const;
    Sparkplug::Payload NextPayload();
    Sparkplug::Metric DataMetric(const MetricState& state) const;
    bool Publish(const QString& topic, const QByteArray& payload, int qos);

    Transport transport;
    std::function<quint64()> clock;
    QString groupId;
    QString edgeNodeId;
    bool useAliases = true;
    QList<MetricState> metrics;
    QHash<QString, qsizetype> metricIndex;
    int bdSeq = -1;
    int seq = 0;
    bool sessionActive = false;
    bool commandSubscribed = false;
    bool birthsPublished = false;
};

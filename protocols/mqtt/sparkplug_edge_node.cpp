#include "sparkplug_edge_node.h"

#include "sparkplug_metric_codec.h"
#include "sparkplug_topic.h"

#include <QDateTime>

#include <utility>

namespace {

constexpr int kSequenceModulus = 256;
constexpr int kCommandQos = 1;
constexpr int kMessageQos = 0;
constexpr int kDeathQos = 1;

int NextSequence(int value)
{
    return (value + 1) % kSequenceModulus;
}

quint64 SystemClock()
{
    return static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
}

void SetError(QString* error, const QString& message)
{
    if (error != nullptr) {
        *error = message;
    }
}

}  // namespace

SparkplugEdgeNode::SparkplugEdgeNode(Transport transport)
    : transport(std::move(transport))
    , clock(SystemClock)
{
}

void SparkplugEdgeNode::SetClock(std::function<quint64()> newClock)
{
    clock = std::move(newClock);
}

void SparkplugEdgeNode::Configure(const SparkplugConfig::NodeSettings& node,
                                  const QList<SparkplugConfig::MetricSettings>& settings)
{
    QList<MetricState> newMetrics;
    QHash<QString, qsizetype> newIndex;
    newMetrics.reserve(settings.size());
    for (qsizetype position = 0; position < settings.size(); ++position) {
        const SparkplugConfig::MetricSettings& entry = settings.at(position);
        MetricState state;
        state.tagName = entry.tagName;
        state.metricName = entry.metricName;
        state.deviceId = entry.deviceId;
        state.dataType = entry.dataType;
        state.alias = static_cast<quint64>(position + 1);
        const auto old = metricIndex.constFind(entry.tagName);
        if (old != metricIndex.constEnd() && metrics.at(*old).dataType == entry.dataType) {
            state.value = metrics.at(*old).value;
            state.timestamp = metrics.at(*old).timestamp;
        }
        newMetrics.append(state);
        newIndex.insert(entry.tagName, position);
    }
    groupId = node.groupId;
    edgeNodeId = node.edgeNodeId;
    useAliases = node.useAliases;
    metrics = std::move(newMetrics);
    metricIndex = std::move(newIndex);
}

SparkplugEdgeNode::Will SparkplugEdgeNode::BeginSession()
{
    bdSeq = NextSequence(bdSeq);
    return {Topic(SparkplugTopic::kNodeDeath, QString()), DeathPayload()};
}

bool SparkplugEdgeNode::Connected(QString* error)
{
    sessionActive = true;
    commandSubscribed = false;
    if (!transport.subscribe(Topic(SparkplugTopic::kNodeCommand, QString()), kCommandQos)) {
        SetError(error, QStringLiteral("Could not subscribe to the Sparkplug B commands"));
        return false;
    }
    return true;
}

bool SparkplugEdgeNode::CommandSubscriptionGranted(int grantedQos, QString* error)
{
    if (!sessionActive) {
        return true;
    }
    // Negative values count as refused, as does 128, the broker's refusal.
    if (static_cast<unsigned>(grantedQos) <= 2) {
        commandSubscribed = true;
        return PublishBirths(error);
    }
    SetError(error, QStringLiteral("The broker refused the Sparkplug B command subscription"));
    return false;
}

bool SparkplugEdgeNode::PublishBirths(QString* error)
{
    birthsPublished = false;
    seq = 0;
    bool published = PublishBirth(QString());
    const QStringList devices = Devices();
    for (auto device = devices.cbegin(); published && device != devices.cend(); ++device) {
        published = PublishBirth(*device);
    }
    if (!published) {
        SetError(error, QStringLiteral("Could not publish the Sparkplug B births"));
        return false;
    }
    birthsPublished = true;
    return true;
}

bool SparkplugEdgeNode::PublishBirth(const QString& device)
{
    Sparkplug::Payload payload = NextPayload();
    const quint64 birthTime = *payload.timestamp;
    if (device.isEmpty()) {
        Sparkplug::Metric bdSeqMetric = BdSeqMetric();
        bdSeqMetric.timestamp = birthTime;
        payload.metrics.append(bdSeqMetric);

        Sparkplug::Metric rebirth;
        rebirth.name = QString::fromLatin1(SparkplugConfig::kRebirthMetric);
        rebirth.timestamp = birthTime;
        rebirth.dataType = Sparkplug::DataType::Boolean;
        rebirth.value = false;
        payload.metrics.append(rebirth);
    }
    for (const MetricState& state : std::as_const(metrics)) {
        if (state.deviceId != device) {
            continue;
        }
        Sparkplug::Metric metric;
        metric.name = state.metricName;
        if (useAliases) {
            metric.alias = state.alias;
        }
        metric.dataType = state.dataType;
        metric.value = state.value;
        metric.isNull = !state.value.isValid();
        metric.timestamp = state.value.isValid() ? state.timestamp : birthTime;
        payload.metrics.append(metric);
    }
    const QString topic = device.isEmpty() ? Topic(SparkplugTopic::kNodeBirth, QString())
                                           : Topic(SparkplugTopic::kDeviceBirth, device);
    return Publish(topic, Sparkplug::EncodePayload(payload), kMessageQos);
}

bool SparkplugEdgeNode::UpdateMetric(const QString& tag, const QString& valueText, QString* error)
{
    const auto found = metricIndex.constFind(tag);
    if (found == metricIndex.constEnd()) {
        SetError(error, QStringLiteral("Tag \"%1\" is not a Sparkplug metric").arg(tag));
        return false;
    }
    MetricState& state = metrics[*found];
    QVariant parsed;
    if (!SparkplugMetricCodec::ParseValue(valueText, state.dataType, &parsed, error)) {
        return false;
    }
    state.value = parsed;
    state.timestamp = clock();

    if (!sessionActive || !commandSubscribed) {
        return true;  // the value goes out with the next births
    }
    if (!birthsPublished) {
        return PublishBirths(error);
    }
    const int sequenceBefore = seq;
    Sparkplug::Payload payload = NextPayload();
    payload.metrics.append(DataMetric(state));
    const QString topic = state.deviceId.isEmpty() ? Topic(SparkplugTopic::kNodeData, QString())
                                                   : Topic(SparkplugTopic::kDeviceData, state.deviceId);
    if (!Publish(topic, Sparkplug::EncodePayload(payload), kMessageQos)) {
        seq = sequenceBefore;
        SetError(error, QStringLiteral("Could not publish the value of tag \"%1\"").arg(tag));
        return false;
    }
    return true;
}

bool SparkplugEdgeNode::HandleMessage(const QString& topic, const QByteArray& payload, QString* error)
{
    if (topic != Topic(SparkplugTopic::kNodeCommand, QString())) {
        return false;
    }
    const std::optional<Sparkplug::Payload> command = Sparkplug::DecodePayload(payload);
    if (!command || !sessionActive) {
        return true;
    }
    for (const Sparkplug::Metric& metric : command->metrics) {
        if (metric.name == QLatin1String(SparkplugConfig::kRebirthMetric) && !metric.isNull
            && metric.value.toBool()) {
            PublishBirths(error);
            break;
        }
    }
    return true;
}

void SparkplugEdgeNode::Disconnect()
{
    if (!sessionActive) {
        return;
    }
    const QByteArray death = DeathPayload();
    if (!death.isEmpty()) {
        transport.publish(Topic(SparkplugTopic::kNodeDeath, QString()), death, kDeathQos, false);
    }
    ConnectionLost();
}

void SparkplugEdgeNode::ConnectionLost()
{
    sessionActive = false;
    commandSubscribed = false;
    birthsPublished = false;
}

bool SparkplugEdgeNode::HasMetric(const QString& tag) const
{
    return metricIndex.contains(tag);
}

QStringList SparkplugEdgeNode::Devices() const
{
    QStringList devices;
    for (const MetricState& state : metrics) {
        if (!state.deviceId.isEmpty() && !devices.contains(state.deviceId)) {
            devices.append(state.deviceId);
        }
    }
    return devices;
}

QString SparkplugEdgeNode::Topic(const char* messageType, const QString& device) const
{
    return SparkplugTopic::Build(groupId, QString::fromLatin1(messageType), edgeNodeId, device);
}

QByteArray SparkplugEdgeNode::DeathPayload() const
{
    Sparkplug::Payload payload;
    payload.timestamp = clock();
    payload.metrics.append(BdSeqMetric());
    return Sparkplug::EncodePayload(payload);
}

Sparkplug::Metric SparkplugEdgeNode::BdSeqMetric() const
{
    Sparkplug::Metric metric;
    metric.name = QString::fromLatin1(SparkplugConfig::kBdSeqMetric);
    metric.dataType = Sparkplug::DataType::Int64;
    metric.value = QVariant::fromValue(static_cast<qlonglong>(bdSeq));
    return metric;
}

Sparkplug::Payload SparkplugEdgeNode::NextPayload()
{
    Sparkplug::Payload payload;
    payload.timestamp = clock();
    payload.seq = static_cast<quint64>(seq);
    seq = NextSequence(seq);
    return payload;
}

Sparkplug::Metric SparkplugEdgeNode::DataMetric(const MetricState& state) const
{
    Sparkplug::Metric metric;
    if (useAliases) {
        metric.alias = state.alias;
    } else {
        metric.name = state.metricName;
    }
    metric.dataType = state.dataType;
    metric.value = state.value;
    metric.isNull = !state.value.isValid();
    if (state.value.isValid()) {
        metric.timestamp = state.timestamp;
    }
    return metric;
}

bool SparkplugEdgeNode::Publish(const QString& topic, const QByteArray& payload, int qos)
{
    if (payload.isEmpty()) {
        return false;
    }
    return transport.publish(topic, payload, qos, false);
}

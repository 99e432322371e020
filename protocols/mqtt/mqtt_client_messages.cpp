// Subscriptions, incoming messages, publications and the Sparkplug B edge
// node of the MQTT client.
#include "mqtt_client.h"

#include "dashboard_history.h"
#include "future_handoff_lock.h"
#include "sparkplug_config.h"
#include "sparkplug_topic.h"

#include <QMetaObject>
#include <QPromise>
#include <QStringEncoder>
#include <QThread>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <memory>
#include <utility>

namespace {

const QString kVariableKey = QStringLiteral("Variable");

constexpr int kTagQos = 0;
constexpr int kHistoryQos = 1;
constexpr int kWillQos = 1;

// Codes used where the library gives none.
constexpr int kCodeNoConnection = 4;
constexpr int kCodeSparkplugSession = 13;
// The inbox bound is a memory bound: reported as "out of memory" would be.
constexpr int kCodeOverload = 1;
constexpr qint64 kCoalescedLogIntervalMs = 60000;

QString Variable(const ProtocolTag& tag)
{
    return tag.customData.value(kVariableKey).toString();
}

}  // namespace

bool MqttClient::PrepareSparkplugSession()
{
    if (!protocolData.customData.value(QString::fromLatin1(Protocols::kSparkplugEnabledKey)).toBool()) {
        edgeNode.reset();
        mosquitto_will_clear(mosquittoHandle.get());
        return true;
    }
    QMap<QString, QMap<QString, QVariant>> tagSettings;
    for (auto tag = protocolData.tags.cbegin(); tag != protocolData.tags.cend(); ++tag) {
        tagSettings.insert(tag.key(), tag->customData);
    }
    QString error;
    const std::optional<SparkplugConfig::NodeSettings> node = SparkplugConfig::ParseNode(protocolData.customData, &error);
    std::optional<QList<SparkplugConfig::MetricSettings>> metrics;
    if (node) {
        metrics = SparkplugConfig::ParseMetrics(tagSettings, &error);
    }
    if (!node || !metrics) {
        LogError(kCodeInvalid, QStringLiteral("Invalid Sparkplug B configuration"), error);
        return false;
    }
    if (!edgeNode) {
        edgeNode = std::make_unique<SparkplugEdgeNode>(SparkplugEdgeNode::Transport{
            [this](const QString& topic, const QByteArray& payload, int qos, bool retain) {
                return PublishMessage(topic, payload, retain, qos);
            },
            [this](const QString& topic, int qos) { return Subscribe(topic, qos, &commandSubscriptionMid); }});
    }
    edgeNode->Configure(*node, *metrics);
    const SparkplugEdgeNode::Will will = edgeNode->BeginSession();
    const QByteArray willTopic = will.topic.toUtf8();
    const int rc = mosquitto_will_set(mosquittoHandle.get(), willTopic.constData(),
                                      static_cast<int>(will.payload.size()), will.payload.constData(), kWillQos,
                                      false);
    if (rc != MOSQ_ERR_SUCCESS) {
        HandleError(rc, QStringLiteral("Could not set Sparkplug B death certificate"));
        return false;
    }
    return true;
}

bool MqttClient::IsSparkplugMetric(const QString& tag) const
{
    return edgeNode && edgeNode->HasMetric(tag);
}

void MqttClient::SubscribeToTopics()
{
    if (!mosquittoHandle) {
        return;
    }
    // Our own publishes reach the tags without the broker (ReceiveOwnPublish).
    const int options = mqtt5Session ? MQTT_SUB_OPT_NO_LOCAL : 0;
    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        if (!IsSparkplugMetric(tag.name)) {
            Subscribe(Variable(tag), kTagQos, nullptr, options);
        }
    }
}

void MqttClient::SubscribeToDashboardHistoryRequests()
{
    historyRequestTopics.clear();
    if (!mosquittoHandle || !protocolData.customData.value(DashboardHistory::kDashboardEnabledKey).toBool()) {
        return;
    }
    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        if (IsSparkplugMetric(tag.name)
            || tag.customData.value(DashboardHistory::kDashboardModeKey).toString()
                != DashboardHistory::kDashboardModeInclude) {
            continue;
        }
        const QString source = Variable(tag).trimmed();
        if (!DashboardHistory::IsSupportedSourceTopic(source)) {
            continue;
        }
        const QString requestTopic = DashboardHistory::RequestTopic(source);
        // The first tag in name order keeps a request topic that two tags share.
        if (!historyRequestTopics.contains(requestTopic) && Subscribe(requestTopic, kHistoryQos, nullptr)) {
            historyRequestTopics.insert(requestTopic, tag.name);
        }
    }
}

bool MqttClient::Subscribe(const QString& topic, int qos, int* mid, int options)
{
    if (!mosquittoHandle) {
        return false;
    }
    // libmosquitto lets an empty filter through, and the broker then drops the
    // whole connection; refuse it here as the library does other bad filters.
    const QByteArray topicBytes = topic.toUtf8();
    const int rc = topicBytes.isEmpty() ? MOSQ_ERR_INVAL
                                        : mosquitto_subscribe_v5(mosquittoHandle.get(), mid, topicBytes.constData(),
                                                                 qos, options, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogError(rc, QStringLiteral("Could not subscribe to topic"), QStringLiteral("topic=%1").arg(topic));
        return false;
    }
    libraryHoldsOneMark = false;
    WatchSocket();
    return true;
}

void MqttClient::HandleSubscribedQueued(int mid, int granted_qos)
{
    if (!edgeNode || mid != commandSubscriptionMid) {
        return;
    }
    QString error;
    if (!edgeNode->CommandSubscriptionGranted(granted_qos, &error)) {
        LogError(kCodeSparkplugSession, QStringLiteral("Could not announce Sparkplug B Edge Node"), error);
    }
}

void MqttClient::HandleMessagesQueued()
{
    QList<ReceivedMessage> messages;
    qint64 coalesced = 0;
    {
        QMutexLocker lock(&receivedMutex);
        coalesced = received.TakeCoalescedCount();
        messages = received.TakeAll();
    }
    if (coalesced > 0)
        NoteCoalescedMessages(coalesced);
    const ValueChangeBatch changes(*this);
    for (const ReceivedMessage& message : std::as_const(messages))
        MessageReceived(message.payload, message.topic);
}

void MqttClient::NoteCoalescedMessages(qint64 count)
{
    coalescedSinceLog += count;
    if (lastCoalescedLog.isValid() && lastCoalescedLog.elapsed() < kCoalescedLogIntervalMs)
        return;
    lastCoalescedLog.start();
    LogError(kCodeOverload, QStringLiteral("MQTT messages coalesced under load"),
             QStringLiteral("coalesced=%1").arg(std::exchange(coalescedSinceLog, 0)));
}

void MqttClient::MessageReceived(const QByteArray& payload, const QString& topic)
{
    if (edgeNode) {
        QString error;
        if (edgeNode->HandleMessage(topic, payload, &error)) {
            if (!error.isEmpty()) {
                LogError(kCodeSparkplugSession, QStringLiteral("Could not answer Sparkplug B command"), error);
            }
            return;
        }
    }
    const auto history = historyRequestTopics.constFind(topic);
    if (history != historyRequestTopics.constEnd()) {
        const QString tagName = *history;
        DashboardHistoryRequest request;
        QString error;
        if (DashboardHistory::ParseRequest(payload, Variable(protocolData.GetTagByName(tagName)), request, error)) {
            emit DashboardHistoryRequestReceived(protocolData.name, tagName, request);
        } else {
            LogError(kCodeInvalid, QStringLiteral("Invalid dashboard history request"),
                     QStringLiteral("topic=%1 error=%2").arg(topic, error));
        }
        return;
    }
    const auto names = tagsByTopic.constFind(topic);
    if (names != tagsByTopic.constEnd()) {
        DeliverToTags(*names, QString::fromUtf8(payload));
    }
}

void MqttClient::DeliverToTags(const QStringList& tags, const QString& value)
{
    for (const QString& name : tags) {
        const auto tag = protocolData.tags.find(name);
        if (tag != protocolData.tags.end() && !IsSparkplugMetric(name)) {
            ReceivedData(value, *tag);
        }
    }
}

void MqttClient::ReceiveOwnPublish(const QString& topic, const QStringList& tags, const QString& value)
{
    if (!mqtt5Session) {
        return;  // the broker sends it back
    }
    // A history request topic and the node's command topic are subscribed
    // without No Local: the broker's copy still comes and is taken there.
    if (historyRequestTopics.contains(topic)
        || (edgeNode && topic == edgeNode->Topic(SparkplugTopic::kNodeCommand, QString()))) {
        return;
    }
    // The broker's copy was the UTF-8 of the text; only broken UTF-16 reads
    // back differently.
    DeliverToTags(tags, QStringView(value).isValidUtf16() ? value : QString::fromUtf8(value.toUtf8()));
}

void MqttClient::IndexTagsByTopic()
{
    tagsByTopic.clear();
    topicOfTag.clear();
    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        tagsByTopic[Variable(tag)].append(tag.name);
    }
    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        const QString topic = Variable(tag);
        const QByteArray utf8 = topic.toUtf8();
        topicOfTag.insert({tag.name}, {topic, utf8, tagsByTopic.value(topic), QueuesTagValuesOn(utf8)});
    }
}

void MqttClient::WriteToTag(QString tag, QString value)
{
    if (IsSparkplugMetric(tag)) {
        QString error;
        if (!edgeNode->UpdateMetric(tag, value, &error)) {
            LogError(kCodeInvalid, QStringLiteral("Could not publish Sparkplug B metric"),
                     QStringLiteral("tag=%1 %2").arg(tag, error));
        }
        return;
    }
    // A name that is no tag of ours has the empty topic, which the library
    // refuses. Read in place: only new data rebuilds the index.
    static const TagTopic kNoTopic;
    const auto entry = topicOfTag.constFind({tag});
    const TagTopic& topic = entry != topicOfTag.constEnd() ? *entry : kNoTopic;
    QStringEncoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    payloadBuffer.resize(utf8.requiredSpace(value.size()));
    const qsizetype size = utf8.appendToBuffer(payloadBuffer.data(), value) - payloadBuffer.constData();
    static_assert(kTagQos == 0, "only values nobody needs once newer ones are known may be replaced");
    if (QueueTagPublish(topic, payloadBuffer.constData(), size)
        || SendMessage(topic.topic, topic.utf8, payloadBuffer.constData(), size, false, kTagQos)) {
        ReceiveOwnPublish(topic.topic, topic.tags, value);
    }
}

bool MqttClient::PublishMessage(const QString& topic, const QByteArray& payload, bool retain, int qos)
{
    if (!SendMessage(topic, topic.toUtf8(), payload.constData(), payload.size(), retain, qos)) {
        return false;
    }
    const auto tags = tagsByTopic.constFind(topic);
    if (tags != tagsByTopic.constEnd()) {
        ReceiveOwnPublish(topic, *tags, QString::fromUtf8(payload));
    }
    return true;
}

bool MqttClient::SendMessage(const QString& topic, const QByteArray& topic_utf8, const char* payload,
                             qsizetype size, bool retain, int qos)
{
    if (!mosquittoHandle) {
        if (Stopping())
            ++abandonedPublishes;
        else
            HandleError(kCodeNoConnection, QStringLiteral("Could not publish message"));
        return false;
    }
    outgoing.fetch_add(1);
    const int rc = mosquitto_publish(mosquittoHandle.get(), nullptr, topic_utf8.constData(), static_cast<int>(size),
                                     payload, qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        outgoing.fetch_sub(1);
        if (rc == MOSQ_ERR_NO_CONN && Stopping())
            ++abandonedPublishes;
        else
            LogError(rc, QStringLiteral("Could not publish message"), QStringLiteral("topic=%1").arg(topic));
        return false;
    }
    NoteOutgoingPacket(topic_utf8.size(), size, qos);
    libraryHoldsOneMark = false;
    WatchSocket();
    return true;
}

QFuture<bool> MqttClient::PublishDashboardHistoryResponse(const QString& topic, const QByteArray& payload)
{
    auto promise = Protocols::MakeHandoffPromise<bool>();
    promise->start();
    QFuture<bool> future = promise->future();
    auto publish = [this, promise, topic, payload] {
        promise->addResult(PublishMessage(topic, payload, false, kHistoryQos));
        Protocols::FinishHandoff(*promise);
    };
    if (QThread::currentThread() == thread()) {
        publish();
    } else {
        QMetaObject::invokeMethod(this, publish, Qt::QueuedConnection);
    }
    return future;
}

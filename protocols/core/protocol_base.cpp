#include "protocol_base.h"

#include <QMetaMethod>

#include <algorithm>

namespace {

const QString kStatusConnecting = QStringLiteral("Connecting");
const QString kStatusConnected = QStringLiteral("Connected");
const QString kStatusDisconnected = QStringLiteral("Disconnected");
const QString kTimeoutKey = QStringLiteral("Timeout");
constexpr int kDefaultTimeoutMs = 60000;

bool SameLinks(const QMap<QString, ProtocolTagLink>& a, const QMap<QString, ProtocolTagLink>& b)
{
    return std::equal(a.keyValueBegin(), a.keyValueEnd(), b.keyValueBegin(), b.keyValueEnd(),
                      [](const auto& left, const auto& right) {
                          return left.first == right.first &&
                                 left.second.destinationProtocol == right.second.destinationProtocol &&
                                 left.second.destinationTag == right.second.destinationTag &&
                                 left.second.scriptConfig == right.second.scriptConfig;
                      });
}

// Whether two descriptions of a protocol differ at most in its settings
// (custom data), the tags' values aside.
bool SameButSettings(const ProtocolData& a, const ProtocolData& b)
{
    return a.name == b.name && a.type == b.type && a.icon == b.icon &&
           std::equal(a.tags.keyValueBegin(), a.tags.keyValueEnd(), b.tags.keyValueBegin(), b.tags.keyValueEnd(),
                      [](const auto& left, const auto& right) {
                          return left.first == right.first && left.second.name == right.second.name &&
                                 left.second.customData == right.second.customData &&
                                 SameLinks(left.second.links, right.second.links);
                      });
}

}  // namespace

ProtocolBase::ProtocolBase(const ProtocolData& data, QObject* parent)
    : ProtocolIf(parent), protocolData(data)
{
    scriptEngine = new ScriptEngine(this);
    protocolData.SetConnected(false);
    protocolData.changed = false;
    SetScripts();
    PrepareLinkSenders();
    connect(scriptEngine, &ScriptEngine::ScriptFinished, this, &ProtocolBase::ScriptFinished);
    connect(scriptEngine, &ScriptEngine::ScriptError, this, &ProtocolBase::ScriptError);
    // Direct: the flush runs inside the emission of "Connected", after the
    // driver has set connected. The status made known is the one the driver
    // set, not one read from the event's text: some events name a state the
    // protocol does not take ("Error" from a server that could not start
    // stays disconnected; a broker that died while listening tells
    // "Disconnected" but stays in error).
    connect(
        this, &ProtocolIf::ProtocolStatusChanged, this,
        [this](const QString&, const QString& value, bool) {
            MakeStatusKnown(protocolData.connected);
            ReleaseHeldPublishes();
            if (value.compare(kStatusConnected, Qt::CaseInsensitive) == 0) {
                MakeFailureKnown({});
                FlushDisconnectedPublishes();
            }
        },
        Qt::DirectConnection);
    NormalizeData(protocolData);
    EnsureDisconnectedPublishBufferSettings();
}

void ProtocolBase::NormalizeData(ProtocolData& data)
{
    data.SetMissingCustomProtocolData({{kTimeoutKey, kDefaultTimeoutMs}});
    FillDisconnectedPublishBufferDefaults(data);
}

ProtocolBase::~ProtocolBase()
{
    KORVANE_HANDOFF_RECEIVE(this);  // released elsewhere through deleteLater
    // The engine ends its running scripts; buffered publishes are dropped unsent.
    delete scriptEngine;
}

QFuture<void> ProtocolBase::SetProtocolData(ProtocolData data)
{
    return RunOnOwnThread<void>([this, data = std::move(data)]() { HandleSetProtocolData(data); });
}

QFuture<ProtocolData> ProtocolBase::GetProperties()
{
    return RunOnOwnThread<ProtocolData>([this]() { return HandleGetProperties(); });
}

QFuture<bool> ProtocolBase::Publish(QString holder, QString value, QString sender)
{
    return RunOnOwnThread<bool>([this, holder = std::move(holder), value = std::move(value),
                                 sender = std::move(sender)]() { return HandlePublish(holder, value, sender); });
}

QFuture<bool> ProtocolBase::PublishWithScript(QString holder, QString value, QString sender,
                                              QMap<QString, QVariant> script_config)
{
    return RunOnOwnThread<bool>([this, holder = std::move(holder), value = std::move(value), sender = std::move(sender),
                                 config = std::move(script_config)]() {
        return HandlePublishWithScript(holder, value, sender, config);
    });
}

QFuture<QList<bool>> ProtocolBase::PublishBatch(QList<PublishRequest> batch)
{
    // A driver may override the single publishes; a script publish keeps
    // going through them.
    for (const PublishRequest& request : std::as_const(batch)) {
        if (!request.scriptConfig.isEmpty())
            return ProtocolIf::PublishBatch(std::move(batch));
    }
    return RunOnOwnThread<QList<bool>>([this, batch = std::move(batch)]() {
        const ValueChangeBatch changes(*this);
        QList<bool> accepted;
        accepted.reserve(batch.size());
        for (const PublishRequest& request : batch)
            accepted.append(HandlePublish(request.holder, request.value, request.sender));
        return accepted;
    });
}

QFuture<void> ProtocolBase::Connect()
{
    return RunOnOwnThread<void>([this]() { HandleConnect(); });
}

QFuture<void> ProtocolBase::Disconnect()
{
    return RunOnOwnThread<void>([this]() { HandleDisconnect(); });
}

QFuture<void> ProtocolBase::RemoveLinkFromTag(const QString& tag, const QString& link_name)
{
    return RunOnOwnThread<void>([this, tag, link_name]() { HandleRemoveLinkFromTag(tag, link_name); });
}

QFuture<void> ProtocolBase::ChangeConnectionState()
{
    return RunOnOwnThread<void>([this]() { HandleChangeConnectionState(); });
}

QFuture<DashboardHistoryResult> ProtocolBase::QueryDashboardHistory(const QString&, long long, long long, int)
{
    DashboardHistoryResult result;
    result.errorCode = QStringLiteral("UNSUPPORTED_PROTOCOL");
    result.errorMessage = tr("Protocol cannot query dashboard history.");
    QPromise<DashboardHistoryResult> promise;
    promise.start();
    promise.addResult(result);
    promise.finish();
    return promise.future();
}

QFuture<bool> ProtocolBase::PublishDashboardHistoryResponse(const QString&, const QByteArray&)
{
    QPromise<bool> promise;
    promise.start();
    promise.addResult(false);
    promise.finish();
    return promise.future();
}

QFuture<void> ProtocolBase::MoveToThreadSlot(QThread* target)
{
    KORVANE_HANDOFF_RECEIVE(this);
    // A protocol leaves its thread only to be removed: its running script is
    // ended here, on the thread that owns the child process.
    scriptEngine->CancelAll();
    moveToThread(target);
    KORVANE_HANDOFF_SEND(this);
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

bool ProtocolBase::IsConnecting() const
{
    return false;
}

bool ProtocolBase::CanPublishToTag(const ProtocolTag&) const
{
    return true;
}

bool ProtocolBase::KeepsConnectionWith(const QMap<QString, QVariant>&) const
{
    return false;
}

void ProtocolBase::HandleSetProtocolData(ProtocolData data)
{
    if (!data.changed)
        return;
    if (protocolData.IsConnected() && data.IsConnected() && SameButSettings(protocolData, data) &&
        KeepsConnectionWith(data.customData)) {
        protocolData.customData = std::move(data.customData);
        emit ProtocolDataChanged();
        return;
    }
    if (protocolData.IsConnected())
        RequestDisconnect();
    disconnectedPublishes.clear();
    protocolData = std::move(data);
    EnsureDisconnectedPublishBufferSettings();
    if (!IsDisconnectedPublishBufferEnabled())
        disconnectedPublishes.clear();
    SetScripts();
    PrepareLinkSenders();
    emit ProtocolDataChanged();
    protocolData.changed = false;
    if (protocolData.IsConnected()) {
        protocolData.SetConnected(false);
        HandleConnectEvent();
    }
}

void ProtocolBase::PublishNotTaken(const QString&, const QString&, qint64) {}

bool ProtocolBase::HoldsPublishesWhileConnecting() const
{
    return false;
}

ProtocolData ProtocolBase::HandleGetProperties()
{
    return protocolData;
}

bool ProtocolBase::HandlePublish(const QString& holder, const QString& value, const QString& sender)
{
    if (!protocolData.IsConnected()) {
        PublishWhileDisconnected(holder, value, sender, {});
        return true;
    }
    switch (CheckPublish(holder, value, sender)) {
    case PublishStep::Refused:
        return false;
    case PublishStep::Unchanged:
        return true;
    case PublishStep::WriteThroughTagScript:
        RunPublishScript(holder, value);
        return true;
    case PublishStep::Write:
        WriteToTag(holder, value);
        return true;
    }
    return true;
}

ProtocolBase::PublishStep ProtocolBase::CheckPublish(const QString& holder, const QString& value,
                                                     const QString& sender)
{
    // Read in place, and before the write, which may change the tags.
    const ProtocolTag& tag = TagOrDefault(holder);
    if (!CanPublishToTag(tag))
        return PublishStep::Refused;
    lastPublishSender = sender;
    if (value == tag.value)
        return PublishStep::Unchanged;
    return tag.hasScript ? PublishStep::WriteThroughTagScript : PublishStep::Write;
}

bool ProtocolBase::HandlePublishWithScript(QString holder, QString value, QString sender, QVariantMap script_config)
{
    if (script_config.isEmpty())
        return HandlePublish(holder, value, sender);
    if (!protocolData.IsConnected()) {
        PublishWhileDisconnected(holder, value, sender, script_config);
        return true;
    }
    switch (CheckPublish(holder, value, sender)) {
    case PublishStep::Refused:
        return false;
    case PublishStep::Unchanged:
        return true;
    case PublishStep::WriteThroughTagScript:
    case PublishStep::Write:
        break;
    }
    RunLinkScript(holder, value, sender, script_config);
    return true;
}

void ProtocolBase::ReceivedData(const QString& value, ProtocolTag& tag)
{
    if (value == tag.value)
        return;
    const QString sender = std::exchange(lastPublishSender, QString());
    tag.value = value;
    tag.timestamp = CurrentTimestamp();
    if (tag.hasScript) {
        RunTagScript(tag, value);
        return;
    }
    std::optional<QString> ignore_link;
    if (!sender.isEmpty())
        ignore_link = sender;
    EmitValueChanged(tag.name, value, ignore_link, tag.links);
}

void ProtocolBase::EmitValueChanged(const QString& tag, const QString& value,
                                    const std::optional<QString>& ignore_link)
{
    const auto it = protocolData.tags.constFind(tag);
    EmitValueChanged(tag, value, ignore_link,
                     it != protocolData.tags.constEnd() ? it->links : QMap<QString, ProtocolTagLink>());
}

void ProtocolBase::EmitValueChanged(const QString& tag, const QString& value,
                                    const std::optional<QString>& ignore_link,
                                    const QMap<QString, ProtocolTagLink>& links)
{
    // The link forwarding reads the inbox, so a running protocol's signal
    // mostly has no receiver: its by-value arguments, copies of strings
    // whose counts the reading thread touches as well, are then not made.
    static const QMetaMethod valueChangedSignal = QMetaMethod::fromSignal(&ProtocolIf::ValueChanged);
    if (isSignalConnected(valueChangedSignal))
        emit ValueChanged(protocolData.name, tag, value, ignore_link);
    if (!valueChanges->IsAttached())
        return;
    ValueChange change{protocolData.name, protocolData.type, tag, value, ignore_link, links,
                       links.isEmpty() ? QString() : linkSenders.value({tag})};
    if (openValueChangeBatches > 0) {
        // A batch holds about as many changes as the one before (a read's
        // fields, a turn's publishes): room for them at once spares the list
        // growing step by step, each step a larger block for malloc to find.
        if (batchedChanges.isEmpty())
            batchedChanges.reserve(lastBatchSize);
        batchedChanges.append(std::move(change));
    }
    else if (valueChanges->Push(std::move(change)))
        emit ValueChangesPending();
}

ProtocolBase::ValueChangeBatch::ValueChangeBatch(ProtocolBase& protocol) : protocol(protocol)
{
    ++protocol.openValueChangeBatches;
}

ProtocolBase::ValueChangeBatch::~ValueChangeBatch()
{
    if (--protocol.openValueChangeBatches > 0 || protocol.batchedChanges.isEmpty())
        return;
    protocol.lastBatchSize = qMin(protocol.batchedChanges.size(), ValueChangeInbox::kBound);
    if (protocol.valueChanges->PushAll(std::exchange(protocol.batchedChanges, {})))
        emit protocol.ValueChangesPending();
}

void ProtocolBase::PrepareLinkSenders()
{
    linkSenders.clear();
    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        if (!tag.links.isEmpty())
            linkSenders.insert({tag.name}, QStringLiteral("%1::%2").arg(protocolData.name, tag.name));
    }
}

QDateTime ProtocolBase::CurrentTimestamp()
{
    // What currentDateTimeUtc() gives, made once per millisecond: building
    // the date-time costs more than reading the clock, and values handed
    // over together mostly come within one millisecond.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now != timestampMs) {
        timestamp = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
        timestampMs = now;
    }
    return timestamp;
}

const ProtocolTag& ProtocolBase::TagOrDefault(const QString& name) const
{
    static const ProtocolTag kNoTag;
    const auto it = protocolData.tags.constFind(name);
    return it != protocolData.tags.constEnd() ? *it : kNoTag;
}

bool ProtocolBase::UpdateLastDataTagReceived(const QString& value, ProtocolTag& tag)
{
    if (value == tag.value)
        return false;
    lastPublishSender.clear();
    tag.value = value;
    tag.timestamp = CurrentTimestamp();
    return true;
}

void ProtocolBase::ReportConnecting()
{
    emit ProtocolStatusChanged(protocolData.name, kStatusConnecting, false);
}

void ProtocolBase::ReportConnectFailed()
{
    emit ProtocolStatusChanged(protocolData.name, kStatusDisconnected, true);
}

void ProtocolBase::HandleConnect()
{
    if (!protocolData.IsConnected())
        HandleConnectEvent();
}

void ProtocolBase::HandleDisconnect()
{
    RequestDisconnect();
}

void ProtocolBase::HandleRemoveLinkFromTag(QString tag, QString link_name)
{
    const auto it = protocolData.tags.find(tag);
    if (it != protocolData.tags.end())
        it->links.remove(link_name);
}

void ProtocolBase::HandleChangeConnectionState()
{
    if (protocolData.IsConnected() || IsConnecting())
        RequestDisconnect();
    else
        HandleConnectEvent();
}

void ProtocolBase::RequestDisconnect()
{
    CancelReconnectAttempts();
    reconnectAttempt = 0;
    disconnectRequested = true;
    HandleDisconnectEvent();
}

QString ProtocolBase::TypeDisplayName() const
{
    return GetStringTypeFromProtocolType(protocolData.type);
}

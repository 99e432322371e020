// The disconnect report, the reconnect schedule and the buffer of publishes
// made while disconnected.
#include "protocol_base.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QString kBufferEnabledKey = QStringLiteral("BufferWhileDisconnected");
const QString kBufferSizeKey = QStringLiteral("BufferWhileDisconnectedSize");
constexpr int kDefaultBufferSize = 500;
constexpr int kMaxBufferSize = 1000000;
// Publishes held for a connect under way at most; past it they are not
// taken. A connect waits for its time-out at worst, and a plant's values of
// that long stay within a few tens of megabytes.
constexpr std::size_t kMaxHeldWhileConnecting = 200000;
constexpr int kFirstReconnectDelayMs = 100;
constexpr int kConnectingRecheckMs = 200;
constexpr int kMaxReconnectAttempt = 16;
// How long a connection must stay up before the back-off starts over.
constexpr qint64 kStableConnectionMs = 10000;

double Random01()
{
    return QRandomGenerator::global()->generateDouble();
}

}  // namespace

void ProtocolBase::CheckIfDisconnectionWasFromUser()
{
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Disconnected"), disconnectRequested);
    if (reconnectPending)
        return;
    const bool stayedUp = connectedSince.isValid() && connectedSince.elapsed() >= kStableConnectionMs;
    connectedSince.invalidate();
    if (disconnectRequested || stayedUp)
        reconnectAttempt = 0;
    if (disconnectRequested) {
        disconnectRequested = false;
        reconnectPending = false;
        return;
    }
    reconnectPending = true;
    ++reconnectGeneration;
    // A link that dropped soon after it came up goes on with the back-off of
    // the attempt that made it instead of starting over.
    ArmReconnectTimer(reconnectAttempt == 0 ? kFirstReconnectDelayMs
                                            : kReconnectBackoff.Delay(reconnectAttempt - 1, Random01()));
}

void ProtocolBase::ScheduleReconnectAttempt()
{
    if (!reconnectPending)
        return;
    if (protocolData.IsConnected()) {
        CancelReconnectAttempts();
        return;
    }
    if (IsConnecting()) {
        ArmReconnectTimer(kConnectingRecheckMs);
        return;
    }
    const long long delay = kReconnectBackoff.Delay(reconnectAttempt, Random01());
    reconnectAttempt = std::min(reconnectAttempt, kMaxReconnectAttempt - 1) + 1;
    const quint64 generation = reconnectGeneration;
    Connect();
    // A connection made or a schedule started inside Connect() owns the
    // timers from here on.
    if (reconnectPending && generation == reconnectGeneration)
        ArmReconnectTimer(delay);
}

void ProtocolBase::ArmReconnectTimer(long long delay_ms)
{
    const quint64 generation = reconnectGeneration;
    QTimer::singleShot(std::chrono::milliseconds(delay_ms), this, [this, generation]() {
        if (generation == reconnectGeneration)
            ScheduleReconnectAttempt();
    });
}

void ProtocolBase::CancelReconnectAttempts()
{
    reconnectPending = false;
    ++reconnectGeneration;
    if (protocolData.IsConnected())
        connectedSince.start();
}

void ProtocolBase::FillDisconnectedPublishBufferDefaults(ProtocolData& data)
{
    data.SetMissingCustomProtocolData({{kBufferEnabledKey, false}, {kBufferSizeKey, kDefaultBufferSize}});
}

void ProtocolBase::EnsureDisconnectedPublishBufferSettings()
{
    FillDisconnectedPublishBufferDefaults(protocolData);
    const auto size = static_cast<std::size_t>(GetDisconnectedPublishBufferSize());
    while (disconnectedPublishes.size() > size)
        disconnectedPublishes.pop_front();
}

bool ProtocolBase::IsDisconnectedPublishBufferEnabled() const
{
    const QVariant setting = protocolData.customData.value(kBufferEnabledKey);
    if (!setting.isValid() || setting.isNull())
        return false;
    switch (setting.typeId()) {
    case QMetaType::Bool:
        return setting.toBool();
    case QMetaType::QString: {
        const QString text = setting.toString();
        return !text.isEmpty() && text != QLatin1String("0") && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    }
    default:
        return setting.toDouble() != 0.0;
    }
}

int ProtocolBase::GetDisconnectedPublishBufferSize() const
{
    const QVariant setting = protocolData.customData.value(kBufferSizeKey, kDefaultBufferSize);
    bool ok = false;
    long long size = setting.toLongLong(&ok);
    if (!ok)
        size = 0;
    return static_cast<int>(std::clamp<long long>(size, 1, kMaxBufferSize));
}

void ProtocolBase::BufferDisconnectedPublish(QString holder, QString value, QString sender,
                                             QMap<QString, QVariant> script_config)
{
    const auto size = static_cast<std::size_t>(GetDisconnectedPublishBufferSize());
    while (disconnectedPublishes.size() >= size)
        disconnectedPublishes.pop_front();
    disconnectedPublishes.push_back({std::move(holder), std::move(value), std::move(sender), std::move(script_config),
                                     QDateTime::currentMSecsSinceEpoch()});
}

void ProtocolBase::PublishWhileDisconnected(QString holder, QString value, QString sender,
                                            QMap<QString, QVariant> script_config)
{
    if (IsDisconnectedPublishBufferEnabled())
        BufferDisconnectedPublish(std::move(holder), std::move(value), std::move(sender), std::move(script_config));
    else if (IsConnecting() && HoldsPublishesWhileConnecting() &&
             publishesHeldWhileConnecting.size() < kMaxHeldWhileConnecting)
        publishesHeldWhileConnecting.push_back({std::move(holder), std::move(value), std::move(sender),
                                                std::move(script_config), QDateTime::currentMSecsSinceEpoch()});
    else
        PublishNotTaken(holder, value, QDateTime::currentMSecsSinceEpoch());
}

void ProtocolBase::ReleaseHeldPublishes()
{
    if (publishesHeldWhileConnecting.empty() || (IsConnecting() && !protocolData.IsConnected()))
        return;
    // Taken in the order they came; when the connect failed each goes the
    // way of a publish made while disconnected, not taken as of when it came.
    std::deque<BufferedPublishEntry> held = std::exchange(publishesHeldWhileConnecting, {});
    for (BufferedPublishEntry& entry : held) {
        if (!protocolData.IsConnected() && !IsDisconnectedPublishBufferEnabled())
            PublishNotTaken(entry.holder, entry.value, entry.cameMs);
        else if (entry.scriptConfig.isEmpty())
            HandlePublish(entry.holder, entry.value, entry.sender);
        else
            HandlePublishWithScript(entry.holder, entry.value, entry.sender, entry.scriptConfig);
    }
}

void ProtocolBase::FlushDisconnectedPublishes()
{
    while (!disconnectedPublishes.empty() && protocolData.IsConnected()) {
        BufferedPublishEntry entry = std::move(disconnectedPublishes.front());
        disconnectedPublishes.pop_front();
        if (entry.scriptConfig.isEmpty())
            HandlePublish(entry.holder, entry.value, entry.sender);
        else
            HandlePublishWithScript(entry.holder, entry.value, entry.sender, entry.scriptConfig);
    }
}

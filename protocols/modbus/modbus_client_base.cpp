#include "modbus_client_base.h"

#include "modbus_field.h"

#include <QTimer>

#include <utility>

namespace {

constexpr int kDefaultRetries = 2;
constexpr int kDefaultPollingTimeMs = 1000;

int IntSetting(const ProtocolData& data, const char* key)
{
    return data.customData.value(QLatin1String(key)).toInt();
}

// Forgets replies that are gone or answered, keeping the order of the rest.
void PruneFinished(QList<QPointer<QModbusReply>>& replies)
{
    replies.removeIf([](const QPointer<QModbusReply>& reply) { return !reply || reply->isFinished(); });
}

}  // namespace

ModbusClientBase::ModbusClientBase(const ProtocolData& data, QObject* parent, ProtocolType type,
                                   const QString& transport)
    : ModbusProtocolBase(data, parent, type, transport), pollTimer(new QTimer(this))
{
    protocolData.SetMissingCustomProtocolData({{QStringLiteral("Retries"), kDefaultRetries}});
    protocolData.SetMissingCustomProtocolData({{QStringLiteral("PollingTime"), kDefaultPollingTimeMs}});
    // Bound once for the instance's life, so every tick runs exactly one
    // cycle however often the connection comes up.
    connect(pollTimer, &QTimer::timeout, this, &ModbusClientBase::PollingTimeout);
}

ModbusClientBase::~ModbusClientBase()
{
    // A device closed during destruction must not report into a half-destroyed
    // protocol.
    if (modbusDevice)
        modbusDevice->disconnect(this);
    CleanupClientResources();
}

bool ModbusClientBase::InitiateModbus()
{
    CancelLineLoss();
    // The old device goes only after the member holds the new one, so a state
    // change it reports while dying never reaches it through the member.
    std::unique_ptr<QModbusClient> previous = std::exchange(modbusDevice, CreateDevice());
    previous.reset();
    if (!modbusDevice) {
        LogError(Message("Failed to create Modbus %1 client object"));
        return false;
    }
    ApplyConnectionSettings(*modbusDevice);
    modbusDevice->setTimeout(IntSetting(protocolData, "Timeout"));
    modbusDevice->setNumberOfRetries(IntSetting(protocolData, "Retries"));
    connect(modbusDevice.get(), &QModbusDevice::stateChanged, this, &ModbusClientBase::StateChanged);
    WatchDeviceErrors(*modbusDevice, "Modbus %1 client error");
    return true;
}

void ModbusClientBase::HandleConnectEvent()
{
    if (!InitiateModbus())
        return;
    if (modbusDevice->connectDevice())
        return;
    if (modbusDevice->error() != QModbusDevice::NoError)
        return;
    LogError(Message("Failed to connect Modbus %1 client"));
}

void ModbusClientBase::HandleDisconnectEvent()
{
    CleanupClientResources();
    // A device that was not connected reports no state change; answer the
    // request here, or its flag would make the next real fault look
    // user-requested.
    if (disconnectRequested) {
        protocolData.SetConnected(false);
        CheckIfDisconnectionWasFromUser();
    }
}

void ModbusClientBase::StateChanged(int state)
{
    if (state == QModbusDevice::ConnectedState) {
        pollTimer->setInterval(IntSetting(protocolData, "PollingTime"));
        if (!pollTimer->isActive())
            pollTimer->start();
        protocolData.SetConnected(true);
        emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Connected"), false);
        CancelReconnectAttempts();
        return;
    }
    if (state != QModbusDevice::UnconnectedState)
        return;
    pollTimer->stop();
    if (modbusDevice)
        modbusDevice->disconnectDevice();
    DropReplies(pendingReads);
    DropReplies(pendingWrites);
    protocolData.SetConnected(false);
    CheckIfDisconnectionWasFromUser();
}

void ModbusClientBase::PollingTimeout()
{
    PruneFinished(pendingReads);
    // A silent device stretches the cycle to its time-out instead of piling
    // up requests.
    if (!pendingReads.isEmpty() || !modbusDevice)
        return;
    cycleTags.clear();
    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        const Modbus::TagField field = Modbus::ReadTagField(tag);
        cycleTags.emplace(field, tag.name);
        TrackReply(modbusDevice->sendReadRequest(QModbusDataUnit(field.table, field.address, 1), field.unitId),
                   pendingReads, &ModbusClientBase::ReadingFinished);
    }
}

void ModbusClientBase::ReadingFinished()
{
    auto* reply = qobject_cast<QModbusReply*>(sender());
    if (!reply)
        return;
    if (reply->error() != QModbusDevice::NoError) {
        LogError(Message("Modbus %1 read error"), QString::number(reply->error()), reply->errorString());
    } else {
        const QModbusDataUnit unit = reply->result();
        const QString text = Modbus::FieldValueText(unit.registerType(), unit.valueCount() > 0 ? unit.value(0) : 0);
        const Modbus::TagField answered{unit.registerType(), unit.startAddress(), reply->serverAddress()};
        const auto [first, last] = cycleTags.equal_range(answered);
        for (auto it = first; it != last; ++it) {
            const auto tag = protocolData.tags.find(it->second);
            if (tag != protocolData.tags.end())
                ReceivedData(text, *tag);
        }
    }
    pendingReads.removeAll(reply);
    reply->deleteLater();
}

void ModbusClientBase::WriteToTag(QString tagName, QString value)
{
    if (!modbusDevice)
        return;
    if (!protocolData.CheckTagNameExistInTagsList(tagName)) {
        LogError(QStringLiteral("Write aborted: tag not found"), {}, QStringLiteral("tag=%1").arg(tagName));
        return;
    }
    const Modbus::TagField field = Modbus::ReadTagField(protocolData.GetTagByName(tagName));
    QString problem;
    const std::optional<quint16> fieldValue = Modbus::ParseFieldValue(field.table, value, &problem);
    if (!fieldValue) {
        LogError(QStringLiteral("Write aborted: invalid value"), {},
                 QStringLiteral("tag=%1 %2").arg(tagName, problem));
        return;
    }
    QModbusDataUnit unit(field.table, field.address, 1);
    unit.setValue(0, *fieldValue);
    PruneFinished(pendingWrites);
    TrackReply(modbusDevice->sendWriteRequest(unit, field.unitId), pendingWrites, &ModbusClientBase::WritingFinished);
}

void ModbusClientBase::WritingFinished()
{
    auto* reply = qobject_cast<QModbusReply*>(sender());
    if (!reply)
        return;
    if (reply->error() == QModbusDevice::ProtocolError) {
        LogError(Message("Modbus %1 write error"), QString::number(reply->rawResult().exceptionCode(), 16),
                 reply->errorString());
    } else if (reply->error() != QModbusDevice::NoError) {
        // Time-outs and lost connections lose the write just the same.
        LogError(Message("Modbus %1 write error"), QString::number(reply->error()), reply->errorString());
    }
    pendingWrites.removeAll(reply);
    reply->deleteLater();
}

void ModbusClientBase::CleanupClientResources()
{
    if (!modbusDevice)
        return;
    CancelLineLoss();
    if (modbusDevice->state() == QModbusDevice::ConnectedState)
        modbusDevice->disconnectDevice();
    pollTimer->stop();
    DropReplies(pendingReads);
    DropReplies(pendingWrites);
    std::unique_ptr<QModbusClient> device = std::move(modbusDevice);
    device.reset();
}

void ModbusClientBase::LineLost()
{
    // Closing reports the unconnected state, which reports the loss and
    // lets the base reconnect; a device that is not connected did so already.
    if (modbusDevice && modbusDevice->state() == QModbusDevice::ConnectedState)
        modbusDevice->disconnectDevice();
}

void ModbusClientBase::TrackReply(QModbusReply* reply, ReplyList& replies, void (ModbusClientBase::*onFinished)())
{
    if (!reply)
        return;
    if (reply->isFinished()) {
        reply->deleteLater();
        return;
    }
    replies.append(reply);
    connect(reply, &QModbusReply::finished, this, onFinished);
}

void ModbusClientBase::DropReplies(ReplyList& replies)
{
    for (const QPointer<QModbusReply>& reply : std::as_const(replies)) {
        if (!reply)
            continue;
        reply->disconnect(this);
        reply->deleteLater();
    }
    replies.clear();
}

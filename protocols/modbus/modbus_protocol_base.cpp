#include "modbus_protocol_base.h"

#include "log_manager.h"
#include "modbus_field.h"

#include <utility>

ModbusProtocolBase::ModbusProtocolBase(const ProtocolData& data, QObject* parent, ProtocolType type,
                                       const QString& transport)
    : ProtocolBase(data, parent), transport(transport)
{
    protocolData.type = type;
    NormalizeData(protocolData);
}

void ModbusProtocolBase::NormalizeData(ProtocolData& data)
{
    ProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/modbus.png");
}

bool ModbusProtocolBase::CanPublishToTag(const ProtocolTag& tag) const
{
    return Modbus::CanLinksWrite(tag);
}

QString ModbusProtocolBase::Message(const char* pattern) const
{
    return QString::fromLatin1(pattern).arg(transport);
}

void ModbusProtocolBase::LogError(const QString& message, const QString& code, const QString& details) const
{
    LogManager::Instance()->logError(protocolData.name, TypeDisplayName(), message, code, details);
}

bool ModbusProtocolBase::IsLineFailure(QModbusDevice::Error error)
{
    return error == QModbusDevice::ConnectionError || error == QModbusDevice::ReadError;
}

void ModbusProtocolBase::WatchDeviceErrors(const QModbusDevice& device, const char* pattern)
{
    connect(&device, &QModbusDevice::errorOccurred, this, [this, &device, pattern] {
        LogError(Message(pattern), QString::number(device.error()), device.errorString());
        if (IsLineFailure(device.error())) {
            MakeFailureKnown(device.errorString());
            ScheduleLineLoss();
        }
    });
}

void ModbusProtocolBase::ScheduleLineLoss()
{
    if (std::exchange(lineLossPending, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            if (std::exchange(lineLossPending, false))
                LineLost();
        },
        Qt::QueuedConnection);
}

void ModbusProtocolBase::CancelLineLoss()
{
    lineLossPending = false;
}

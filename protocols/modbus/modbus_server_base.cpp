#include "modbus_server_base.h"

#include "modbus_field.h"

namespace {

// A table size setting: unsigned, low 16 bits kept.
quint16 TableSize(const ProtocolData& data, const char* key)
{
    return static_cast<quint16>(data.customData.value(QLatin1String(key)).toUInt());
}

QModbusDataUnitMap BuildRegisterMap(const ProtocolData& data)
{
    QModbusDataUnitMap map;
    map.insert(QModbusDataUnit::Coils, QModbusDataUnit(QModbusDataUnit::Coils, 0, TableSize(data, "Coils")));
    map.insert(QModbusDataUnit::DiscreteInputs,
               QModbusDataUnit(QModbusDataUnit::DiscreteInputs, 0, TableSize(data, "Discretes")));
    map.insert(QModbusDataUnit::InputRegisters,
               QModbusDataUnit(QModbusDataUnit::InputRegisters, 0, TableSize(data, "Inputs")));
    map.insert(QModbusDataUnit::HoldingRegisters,
               QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 0, TableSize(data, "Holdings")));
    return map;
}

}  // namespace

ModbusServerBase::ModbusServerBase(const ProtocolData& data, QObject* parent, ProtocolType type,
                                   const QString& transport)
    : ModbusProtocolBase(data, parent, type, transport)
{
}

ModbusServerBase::~ModbusServerBase()
{
    if (modbusDevice)
        modbusDevice->disconnect(this);
}

bool ModbusServerBase::InitiateModbus()
{
    CancelLineLoss();
    if (modbusDevice) {
        modbusDevice->disconnect();
        modbusDevice.reset();
    }
    modbusDevice = CreateDevice();
    if (!modbusDevice) {
        LogError(Message("Failed to create Modbus %1 server object"));
        return false;
    }
    if (!ApplyConnectionSettings(*modbusDevice))
        return false;
    modbusDevice->setMap(BuildRegisterMap(protocolData));
    connect(modbusDevice.get(), &QModbusServer::dataWritten, this, &ModbusServerBase::ServerReceivedData);
    WatchDeviceErrors(*modbusDevice, "Modbus %1 server error");
    return true;
}

void ModbusServerBase::HandleConnectEvent()
{
    if (!InitiateModbus()) {
        emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Error"), false);
        return;
    }
    if (modbusDevice->connectDevice()) {
        protocolData.SetConnected(true);
        emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Connected"), false);
        CancelReconnectAttempts();
        return;
    }
    if (modbusDevice->error() != QModbusDevice::NoError)
        return;
    LogError(Message("Failed to connect Modbus %1 server"));
}

void ModbusServerBase::HandleDisconnectEvent()
{
    CancelLineLoss();
    protocolData.SetConnected(false);
    if (modbusDevice && modbusDevice->state() == QModbusDevice::ConnectedState)
        modbusDevice->disconnectDevice();
    // Also when nothing was serving (a connect in back-off): the request is
    // answered and its flag cleared, so a later fault is not taken for one.
    CheckIfDisconnectionWasFromUser();
}

void ModbusServerBase::ServerReceivedData(QModbusDataUnit::RegisterType table, int address, int size)
{
    if (!modbusDevice)
        return;
    for (int i = 0; i < size; ++i) {
        const auto fieldAddress = static_cast<quint16>(address + i);
        quint16 value = 0;
        modbusDevice->data(table, fieldAddress, &value);
        const QString text = Modbus::FieldValueText(table, value);
        for (ProtocolTag& tag : protocolData.tags) {
            const Modbus::TagField field = Modbus::ReadTagField(tag);
            if (field.table == table && field.address == fieldAddress)
                ReceivedData(text, tag);
        }
    }
}

void ModbusServerBase::WriteToTag(QString tagName, QString value)
{
    if (!modbusDevice || !protocolData.CheckTagNameExistInTagsList(tagName))
        return;
    const Modbus::TagField field = Modbus::ReadTagField(protocolData.GetTagByName(tagName));
    QString problem;
    const std::optional<quint16> fieldValue = Modbus::ParseFieldValue(field.table, value, &problem);
    if (!fieldValue) {
        LogError(QStringLiteral("Write aborted: invalid value"), {},
                 QStringLiteral("tag=%1 %2").arg(tagName, problem));
        return;
    }
    // An address outside the table changes nothing; a change comes back
    // through dataWritten to the tags of the field.
    modbusDevice->setData(field.table, static_cast<quint16>(field.address), *fieldValue);
}

void ModbusServerBase::LineLost()
{
    if (modbusDevice && modbusDevice->state() == QModbusDevice::ConnectedState)
        modbusDevice->disconnectDevice();
    protocolData.SetConnected(false);
    CheckIfDisconnectionWasFromUser();
}

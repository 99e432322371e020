#include "modbus_rtu_client.h"

#include "modbus_serial_settings.h"

#include <QModbusRtuSerialClient>

ModbusRtuClient::ModbusRtuClient(const ProtocolData& data, QObject* parent)
    : ModbusClientBase(data, parent, ProtocolType::ModbusRtuClient, QStringLiteral("RTU"))
{
}

std::unique_ptr<QModbusClient> ModbusRtuClient::CreateDevice() const
{
    return std::make_unique<QModbusRtuSerialClient>();
}

void ModbusRtuClient::ApplyConnectionSettings(QModbusClient& device) const
{
    Modbus::ApplySerialSettings(protocolData, protocolData.customData.value(QStringLiteral("Port")).toString(),
                                device);
}

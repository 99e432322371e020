#include "modbus_tcp_server.h"

#include <QModbusTcpServer>

ModbusTcpServer::ModbusTcpServer(const ProtocolData& data, QObject* parent)
    : ModbusServerBase(data, parent, ProtocolType::ModbusTcpServer, QStringLiteral("TCP"))
{
}

std::unique_ptr<QModbusServer> ModbusTcpServer::CreateDevice() const
{
    return std::make_unique<QModbusTcpServer>();
}

bool ModbusTcpServer::ApplyConnectionSettings(QModbusServer& device)
{
    const auto& settings = protocolData.customData;
    device.setConnectionParameter(QModbusDevice::NetworkPortParameter, settings.value(QStringLiteral("Port")).toString());
    device.setConnectionParameter(QModbusDevice::NetworkAddressParameter, settings.value(QStringLiteral("Ip")).toString());
    device.setServerAddress(settings.value(QStringLiteral("id")).toInt());
    return true;
}

#include "modbus_tcp_server.h"

#include "setting_parsers.h"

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
    // An unreadable port would read as 0, and the server would listen on a
    // port the system picks while its clients look for it elsewhere.
    int port = 0;
    QString error;
    if (!Protocols::ReadIntSetting(settings, QStringLiteral("Port"), 1, 65535, &port, &error)) {
        LogError(Message("Invalid Modbus %1 server port"), {},
                 QStringLiteral("%1: %2").arg(error, settings.value(QStringLiteral("Port")).toString()));
        return false;
    }
    device.setConnectionParameter(QModbusDevice::NetworkPortParameter, port);
    device.setConnectionParameter(QModbusDevice::NetworkAddressParameter, settings.value(QStringLiteral("Ip")).toString());
    device.setServerAddress(settings.value(QStringLiteral("id")).toInt());
    return true;
}

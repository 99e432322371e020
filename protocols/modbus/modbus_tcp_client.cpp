#include "modbus_tcp_client.h"

#include <QModbusTcpClient>
#include <QTcpSocket>
#include <QUrl>

ModbusTcpClient::ModbusTcpClient(const ProtocolData& data, QObject* parent)
    : ModbusClientBase(data, parent, ProtocolType::ModbusTcpClient, QStringLiteral("TCP"))
{
}

ModbusTcpClient::ServerAddress ModbusTcpClient::ParseServerAddress(const QString& ip, const QString& port)
{
    const QUrl url = QUrl::fromUserInput(ip + QLatin1Char(':') + port);
    return {url.host(QUrl::FullyDecoded), url.port()};
}

std::unique_ptr<QModbusClient> ModbusTcpClient::CreateDevice() const
{
    return std::make_unique<QModbusTcpClient>();
}

void ModbusTcpClient::ApplyConnectionSettings(QModbusClient& device) const
{
    const ServerAddress address = ParseServerAddress(protocolData.customData.value(QStringLiteral("Ip")).toString(),
                                                     protocolData.customData.value(QStringLiteral("Port")).toString());
    device.setConnectionParameter(QModbusDevice::NetworkPortParameter, address.port);
    device.setConnectionParameter(QModbusDevice::NetworkAddressParameter, address.host);
    // Requests are small and answered at once: without low delay the kernel
    // holds each one back until the previous answer's acknowledgement.
    if (auto* socket = device.findChild<QTcpSocket*>()) {
        QObject::connect(socket, &QAbstractSocket::connected, socket,
                         [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    }
}

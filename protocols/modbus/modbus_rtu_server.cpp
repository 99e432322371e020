#include "modbus_rtu_server.h"

#include "modbus_serial_settings.h"
#include "virtual_serial_pair.h"

#include <QModbusRtuSerialServer>

const QString ModbusRtuServer::kServerLink = QStringLiteral("/tmp/ttyV0");
const QString ModbusRtuServer::kClientLink = QStringLiteral("/tmp/ttyV1");

namespace {
constexpr int kUnitAddress = 1;
}

ModbusRtuServer::ModbusRtuServer(const ProtocolData& data, QObject* parent)
    : ModbusServerBase(data, parent, ProtocolType::ModbusRtuServer, QStringLiteral("RTU")),
      virtualPair(new VirtualSerialPair(kServerLink, kClientLink, this)),
      virtualPorts(virtualPair->Links())
{
    // Without a pair there is no end to offer; an empty Port says so rather
    // than pointing masters at a path that is not ours.
    protocolData.SetCustomProtocolData(QStringLiteral("Port"), virtualPorts.value(1));
}

void ModbusRtuServer::NormalizeData(ProtocolData& data)
{
    ModbusServerBase::NormalizeData(data);
    // The port offered is always the pair's client end, whatever was asked.
    data.SetCustomProtocolData(QStringLiteral("Port"), kClientLink);
}

ModbusRtuServer::~ModbusRtuServer()
{
    // socat goes with the protocol, and with it the links to its terminals.
    delete virtualPair;
    virtualPorts.clear();
}

std::unique_ptr<QModbusServer> ModbusRtuServer::CreateDevice() const
{
    return std::make_unique<QModbusRtuSerialServer>();
}

bool ModbusRtuServer::ApplyConnectionSettings(QModbusServer& device)
{
    if (virtualPorts.isEmpty()) {
        LogError(Message("Modbus %1 server error"), {}, QStringLiteral("Virtual serial ports not created."));
        return false;
    }
    Modbus::ApplySerialSettings(protocolData, virtualPorts.first(), device);
    device.setServerAddress(kUnitAddress);
    return true;
}

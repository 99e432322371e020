// Registers the four Modbus drivers with the protocol registry before main.
// The library is static, so its link interface names the symbol below as
// undefined: every program that links the library keeps this object, and
// with it the registrations.
#include "modbus_rtu_client.h"
#include "modbus_rtu_server.h"
#include "modbus_tcp_client.h"
#include "modbus_tcp_server.h"

namespace {

bool RegisterModbusDrivers()
{
    ProtocolIf::RegisterDriver<ModbusTcpServer>(ProtocolType::ModbusTcpServer, QStringLiteral("Modbus TCP Server"));
    ProtocolIf::RegisterDriver<ModbusTcpClient>(ProtocolType::ModbusTcpClient, QStringLiteral("Modbus TCP Client"));
    ProtocolIf::RegisterDriver<ModbusRtuClient>(ProtocolType::ModbusRtuClient, QStringLiteral("Modbus RTU Client"));
    ProtocolIf::RegisterDriver<ModbusRtuServer>(ProtocolType::ModbusRtuServer, QStringLiteral("Modbus RTU Server"));
    return true;
}

}  // namespace

extern "C" {
extern const bool korvane_modbus_drivers_registered;
const bool korvane_modbus_drivers_registered = RegisterModbusDrivers();
}

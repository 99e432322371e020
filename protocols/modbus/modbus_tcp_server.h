#pragma once

#include "modbus_server_base.h"

// Serves the gateway's values to Modbus TCP clients (protocol type 1,
// "Modbus TCP Server"). Settings: Ip and Port to listen on, id (the unit
// address), Coils, Discretes, Inputs, Holdings (table sizes).
class ModbusTcpServer : public ModbusServerBase {
    Q_OBJECT

public:
    ModbusTcpServer(const ProtocolData& data, QObject* parent);

protected:
    std::unique_ptr<QModbusServer> CreateDevice() const override;
    bool ApplyConnectionSettings(QModbusServer& device) override;
};

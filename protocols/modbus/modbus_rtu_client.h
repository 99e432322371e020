#pragma once

#include "modbus_client_base.h"

// Polls Modbus RTU servers on a serial line (protocol type 3, "Modbus RTU
// Client"). Settings: Port (device path), BaudRate, DataBits, StopBits,
// Parity, Timeout, Retries, PollingTime.
class ModbusRtuClient : public ModbusClientBase {
    Q_OBJECT

public:
    ModbusRtuClient(const ProtocolData& data, QObject* parent);

protected:
    std::unique_ptr<QModbusClient> CreateDevice() const override;
    void ApplyConnectionSettings(QModbusClient& device) const override;
};

#pragma once

#include "modbus_client_base.h"

#include <QString>

// Polls a Modbus TCP server (protocol type 2, "Modbus TCP Client"). Settings:
// Ip and Port of the server, Timeout, Retries, PollingTime.
class ModbusTcpClient : public ModbusClientBase {
    Q_OBJECT

public:
    struct ServerAddress {
        QString host;
        int port = -1;  // -1 when the settings carry no valid port
    };

    ModbusTcpClient(const ProtocolData& data, QObject* parent);

    // Reads "Ip:Port" the way a user would type it (a text without a scheme
    // is host:port).
    static ServerAddress ParseServerAddress(const QString& ip, const QString& port);

protected:
    std::unique_ptr<QModbusClient> CreateDevice() const override;
    void ApplyConnectionSettings(QModbusClient& device) const override;
};

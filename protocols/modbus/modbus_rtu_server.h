#pragma once

#include "modbus_server_base.h"

#include <QStringList>

class VirtualSerialPair;

// Answers Modbus RTU as unit 1 (protocol type 4, "Modbus RTU Server") on one
// end of a virtual serial pair that it creates with socat; the other end's
// path ("/tmp/ttyV1") is published as its Port setting for an outside master
// to open. Settings: BaudRate, DataBits, StopBits, Parity, Coils, Discretes,
// Inputs, Holdings.
class ModbusRtuServer : public ModbusServerBase {
    Q_OBJECT

public:
    static const QString kServerLink;  // "/tmp/ttyV0", opened by the server
    static const QString kClientLink;  // "/tmp/ttyV1", for outside masters

    // Blocks the creating thread up to about two seconds while socat starts.
    ModbusRtuServer(const ProtocolData& data, QObject* parent);
    ~ModbusRtuServer() override;
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);

protected:
    std::unique_ptr<QModbusServer> CreateDevice() const override;
    bool ApplyConnectionSettings(QModbusServer& device) override;

private:
    VirtualSerialPair* virtualPair;
    QStringList virtualPorts;
};

#pragma once

#include "modbus_protocol_base.h"

#include <QModbusDataUnit>
#include <QModbusServer>

#include <memory>

// The body both Modbus servers share: a register map of four tables built
// from the settings Coils, Discretes, Inputs and Holdings (all fields 0 at
// every connect); fields written by outside clients, or by a published value
// stored into them, become the values of the tags that name them.
//
// Lives on the protocol's worker thread with its device.
class ModbusServerBase : public ModbusProtocolBase {
    Q_OBJECT

public:
    ~ModbusServerBase() override;

protected:
    ModbusServerBase(const ProtocolData& data, QObject* parent, ProtocolType type, const QString& transport);

    void WriteToTag(QString tagName, QString value) override;
    void HandleDisconnectEvent() override;
    void HandleConnectEvent() override;

    virtual std::unique_ptr<QModbusServer> CreateDevice() const = 0;
    // Sets the listening address or serial parameters and the unit address;
    // false (after logging why) when the transport cannot be set up.
    virtual bool ApplyConnectionSettings(QModbusServer& device) = 0;
    void LineLost() override;

private slots:
    void ServerReceivedData(QModbusDataUnit::RegisterType table, int address, int size);

private:
    bool InitiateModbus();

    std::unique_ptr<QModbusServer> modbusDevice;
};

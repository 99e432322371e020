#pragma once

#include "json_line_protocol.h"

#include <QSerialPort>

#include <memory>

// Driver of a local serial port over which a device exchanges JSON objects:
// every line the device sends, ended by a carriage return, is one object
// whose members carry tag values; every value written to a tag goes out as
// a compact one-member object without a terminator. No polling: the driver
// reacts to whatever the device sends.
//
// Settings: Port, BaudRate, DataBits, Parity, StopBits (numbers as Qt's
// serial port enumerations; a missing one reaches the port as 0).
class SerialConnection : public JsonLineProtocol {
    Q_OBJECT

public:
    SerialConnection(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~SerialConnection() override;

    // Applies the settings and opens the port; a failure is logged.
    bool Open();
    void Close();
    bool IsOpen() const;

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    void ReleaseConnection() override;
    void HandleLine(QByteArray line) override;

private slots:
    void HandleReadyRead();
    void HandleError(QSerialPort::SerialPortError error);

private:
    // A child, so it follows the protocol onto its worker thread.
    std::unique_ptr<QSerialPort> serialPort;
};

#pragma once

#include "protocol_base.h"

#include <QModbusDevice>
#include <QString>

// What every Modbus driver shares: its type and icon, the rule of which tags
// links may write, error logging under the wire's name ("TCP" or "RTU"), and
// the handling of a line or port that failed.
class ModbusProtocolBase : public ProtocolBase {
    Q_OBJECT

public:
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);

protected:
    ModbusProtocolBase(const ProtocolData& data, QObject* parent, ProtocolType type, const QString& transport);

    bool CanPublishToTag(const ProtocolTag& tag) const override;

    // pattern with %1 for the wire's name, e.g. "Modbus %1 read error".
    QString Message(const char* pattern) const;
    void LogError(const QString& message, const QString& code = {}, const QString& details = {}) const;

    // Logs the device's errors under pattern (e.g. "Modbus %1 client error").
    // A serial line whose other end is gone, or a port that cannot be
    // opened, fails at once and for ever; the device reports it on every
    // turn of the event loop. Such an error schedules LineLost() once, to
    // run outside the signal that reported it; a disconnect or a new device
    // cancels it.
    void WatchDeviceErrors(const QModbusDevice& device, const char* pattern);
    void CancelLineLoss();
    // Close the device and report the loss so that the base reconnects.
    virtual void LineLost() = 0;

private:
    static bool IsLineFailure(QModbusDevice::Error error);
    void ScheduleLineLoss();

    QString transport;
    bool lineLossPending = false;
};

#pragma once

#include "protocol_base.h"

#include <QString>

// What every Modbus driver shares: its type and icon, the rule of which tags
// links may write, and error logging under the wire's name ("TCP" or "RTU").
class ModbusProtocolBase : public ProtocolBase {
    Q_OBJECT

protected:
    ModbusProtocolBase(const ProtocolData& data, QObject* parent, ProtocolType type, const QString& transport);

    bool CanPublishToTag(const ProtocolTag& tag) const override;

    // pattern with %1 for the wire's name, e.g. "Modbus %1 read error".
    QString Message(const char* pattern) const;
    void LogError(const QString& message, const QString& code = {}, const QString& details = {}) const;

private:
    QString transport;
};

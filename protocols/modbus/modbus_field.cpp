#include "modbus_field.h"

#include "setting_parsers.h"

#include <limits>

namespace Modbus {

namespace {

constexpr qlonglong kLowestRegisterValue = std::numeric_limits<qint16>::min();
constexpr qlonglong kHighestRegisterValue = std::numeric_limits<quint16>::max();

int IntSetting(const ProtocolTag& tag, const char* key)
{
    return tag.customData.value(QLatin1String(key)).toInt();
}

std::optional<qlonglong> ParseWholeNumber(const QString& text)
{
    bool ok = false;
    const qlonglong number = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<quint16> Refuse(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

}  // namespace

TagField ReadTagField(const ProtocolTag& tag)
{
    TagField field;
    field.table = static_cast<QModbusDataUnit::RegisterType>(IntSetting(tag, "RegisterType"));
    field.address = IntSetting(tag, "Address");
    field.unitId = IntSetting(tag, "Id");
    return field;
}

bool CanLinksWrite(const ProtocolTag& tag)
{
    const int table = IntSetting(tag, "RegisterType");
    return table != QModbusDataUnit::DiscreteInputs && table != QModbusDataUnit::InputRegisters;
}

std::optional<quint16> ParseFieldValue(QModbusDataUnit::RegisterType table, const QString& text,
                                       QString* error)
{
    const std::optional<qlonglong> number = ParseWholeNumber(text);
    if (table == QModbusDataUnit::Coils) {
        if (number)
            return *number >= 1 ? 1 : 0;
        bool on = false;
        if (!Protocols::ParseBool(text, &on, nullptr))
            return Refuse(error, QStringLiteral("'%1' is not a coil value (true, false, on, off or a whole number)")
                                     .arg(text));
        return on ? 1 : 0;
    }
    if (!number || *number < kLowestRegisterValue || *number > kHighestRegisterValue)
        return Refuse(error, QStringLiteral("'%1' does not fit a 16-bit register (whole numbers from %2 to %3)")
                                 .arg(text)
                                 .arg(kLowestRegisterValue)
                                 .arg(kHighestRegisterValue));
    return static_cast<quint16>(*number & 0xFFFF);
}

QString FieldValueText(QModbusDataUnit::RegisterType table, quint16 value)
{
    const bool bit = table == QModbusDataUnit::Coils || table == QModbusDataUnit::DiscreteInputs;
    return QString::number(bit && value != 0 ? 1 : value);
}

}  // namespace Modbus

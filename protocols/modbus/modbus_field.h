#pragma once

#include "protocol_data.h"

#include <QModbusDataUnit>
#include <QString>

#include <optional>
#include <tuple>

// What the Modbus drivers read from a tag's settings and how a text becomes
// the 16-bit value of one field. Clients and servers share these rules so a
// value means the same on both sides of a link.
namespace Modbus {

// The field a tag names: its table (RegisterType 1 discrete inputs, 2 coils,
// 3 input registers, 4 holding registers), its 0-based address and the unit
// id (servers ignore the unit id).
struct TagField {
    QModbusDataUnit::RegisterType table = QModbusDataUnit::Invalid;
    int address = 0;
    int unitId = 0;
};

TagField ReadTagField(const ProtocolTag& tag);

inline bool operator<(const TagField& a, const TagField& b)
{
    return std::tie(a.table, a.address, a.unitId) < std::tie(b.table, b.address, b.unitId);
}

// Links may write coils and holding registers (and tags without a table, which
// the Modbus layer then refuses), never discrete inputs or input registers.
bool CanLinksWrite(const ProtocolTag& tag);

// The field value a published text stands for. Coils take true or on (any
// case) and whole numbers above 0 as on; false, off and whole numbers at or
// below 0 as off. Registers take whole numbers from
// -32768 to 65535, negative ones as their 16-bit two's complement. Anything
// else is refused with a message in *error.
std::optional<quint16> ParseFieldValue(QModbusDataUnit::RegisterType table, const QString& text,
                                       QString* error);

// A field value as the drivers report it: unsigned decimal text, 0 or 1 for
// coils and discrete inputs (a coil switched on by a master's single-coil
// write is held as 0xFF00 in a server's map).
QString FieldValueText(QModbusDataUnit::RegisterType table, quint16 value);

}  // namespace Modbus

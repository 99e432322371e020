// Where an S7 tag lives in PLC memory and how its bytes turn into text and back.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "protocol_data.h"

class S7ValueCodec {
public:
    static constexpr const char* kAccessReadOnly = "ReadOnly";
    static constexpr const char* kAccessReadWrite = "ReadWrite";

    // The value is the position of the name in Areas().
    enum class Area : std::uint8_t { DB = 0, I = 1, Q = 2, M = 3, T = 4, C = 5 };

    struct TagLayout {
        Area area = Area::DB;
        int dbNumber = 0;
        int offset = 0;  // byte offset, or the timer or counter number
        int bit = 0;
        QString dataType;
        int width = 0;  // bytes
        bool writable = false;
    };

    static QStringList Areas();
    static QStringList DataTypes();
    static bool AreaFromName(const QString& name, Area* area);
    static QString AreaName(Area area);
    // The S7 area code of an area (0x84 DB, 0x81 I, 0x82 Q, 0x83 M, 0x1D T, 0x1C C).
    static std::uint8_t AreaCode(Area area);
    // Byte address of the tag's first byte in its area (timers and counters take 2 bytes each).
    static int BytePosition(const TagLayout& layout);

    static bool ResolveLayout(const ProtocolTag& tag, TagLayout* layout, QString* error = nullptr);
    // base is the byte address in the area of bytes[0].
    static bool Decode(const TagLayout& layout, const QByteArray& bytes, int base, QString* value,
                       QString* error = nullptr);
    static bool Encode(const TagLayout& layout, const QString& value, QByteArray* bytes, int base,
                       QString* error = nullptr);
};

#pragma once

#include <QByteArray>
#include <QtGlobal>

// Hand-built protobuf bytes for tests that need messages no encoder writes.
namespace ProtobufWire {

inline QByteArray Varint(quint64 value)
{
    QByteArray out;
    while (value >= 0x80) {
        out.append(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(static_cast<char>(value));
    return out;
}

inline QByteArray Key(quint64 field, quint64 wireType)
{
    return Varint((field << 3) | wireType);
}

inline QByteArray VarintField(quint64 field, quint64 value)
{
    return Key(field, 0) + Varint(value);
}

inline QByteArray BytesField(quint64 field, const QByteArray& contents)
{
    return Key(field, 2) + Varint(static_cast<quint64>(contents.size())) + contents;
}

// Payload.metrics entry (field 2) around a metric body.
inline QByteArray MetricField(const QByteArray& body)
{
    return BytesField(2, body);
}

}  // namespace ProtobufWire

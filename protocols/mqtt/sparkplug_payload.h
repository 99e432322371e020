#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <optional>

// Sparkplug B payloads as plain values, their protobuf encoding and the
// bounding pre-scan that every payload from the network passes before it is
// decoded. Stateless; callable from any thread.
namespace Sparkplug {

// Data type numbers of the Sparkplug B standard. Numbers from 16 up are the
// non-scalar types (data sets, bytes, files, templates, ...), which the codec
// does not carry; a decoded metric keeps whatever number the sender used.
enum class DataType : quint32 {
    Unknown = 0,
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    UInt8 = 5,
    UInt16 = 6,
    UInt32 = 7,
    UInt64 = 8,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12,
    DateTime = 13,
    Text = 14,
    UUID = 15,
};

struct Metric {
    QString name;                       // empty: no name on the wire
    std::optional<quint64> alias;
    std::optional<quint64> timestamp;   // UTC milliseconds since the epoch
    DataType dataType = DataType::Unknown;
    bool isNull = false;
    QVariant value;
};

struct Payload {
    std::optional<quint64> timestamp;   // UTC milliseconds since the epoch
    std::optional<quint64> seq;
    QList<Metric> metrics;              // wire order
};

// Largest payload the pre-scan accepts, and the most metrics it lets through.
inline constexpr qint64 kMaxPayloadBytes = 65536;
inline constexpr int kMaxMetrics = 1024;

// True for the types 1 to 15, whose values the codec carries.
bool IsScalarType(DataType type);

// The encoded message; empty on failure (and for a payload with nothing in it).
QByteArray EncodePayload(const Payload& payload);

// The payload, or nothing when the bytes are refused by the pre-scan or the
// protobuf decoder.
std::optional<Payload> DecodePayload(const QByteArray& bytes);

// Validates the wire structure and returns a copy of the message whose metrics
// no longer carry nested structures (metadata, properties, data sets,
// templates, extensions); nothing when the input is oversized, holds too many
// metrics or is malformed.
std::optional<QByteArray> BoundPayload(const QByteArray& bytes);

}  // namespace Sparkplug

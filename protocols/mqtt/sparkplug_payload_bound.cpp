#include "sparkplug_payload.h"

namespace Sparkplug {
namespace {

// Protobuf wire types.
constexpr quint32 kWireVarint = 0;
constexpr quint32 kWireFixed64 = 1;
constexpr quint32 kWireLengthDelimited = 2;
constexpr quint32 kWireFixed32 = 5;

// A varint holds at most 64 bits: nine 7-bit groups and one final bit.
constexpr int kMaxVarintBytes = 10;

constexpr quint32 kPayloadMetricsField = 2;
constexpr char kPayloadMetricsKey = 0x12;  // field 2, length-delimited

// Nested structures of a metric that the decoder must never allocate:
// metadata, properties, dataset_value, template_value, extension_value.
bool IsNestedMetricField(quint32 number)
{
    return number == 8 || number == 9 || number == 17 || number == 18 || number == 19;
}

struct Field {
    quint32 number = 0;
    quint32 wireType = 0;
    qint64 start = 0;
    qint64 end = 0;
    qint64 valueStart = 0;
};

bool ReadVarint(const QByteArray& data, qint64* position, qint64 limit, quint64* out)
{
    *out = 0;
    for (int index = 0; index < kMaxVarintBytes; ++index) {
        if (*position >= limit) {
            return false;
        }
        const auto byte = static_cast<quint8>(data.at(*position));
        ++*position;
        if (index == kMaxVarintBytes - 1) {
            *out |= static_cast<quint64>(byte & 0x01) << 63;
            return (byte & 0x80) == 0;
        }
        *out |= static_cast<quint64>(byte & 0x7F) << (7 * index);
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

bool Skip(qint64* position, qint64 limit, quint64 count)
{
    if (count > static_cast<quint64>(limit - *position)) {
        return false;
    }
    *position += static_cast<qint64>(count);
    return true;
}

bool ReadField(const QByteArray& data, qint64* position, qint64 limit, Field* out)
{
    const qint64 start = *position;
    quint64 key = 0;
    if (!ReadVarint(data, position, limit, &key)) {
        return false;
    }
    // Field number 0 is invalid, and keys must fit the 32 bits protobuf allows.
    if (key < 8 || key > 0xFFFFFFFFull) {
        return false;
    }
    Field field;
    field.number = static_cast<quint32>(key >> 3);
    field.wireType = static_cast<quint32>(key & 7);
    field.start = start;
    switch (field.wireType) {
    case kWireVarint: {
        quint64 ignored = 0;
        if (!ReadVarint(data, position, limit, &ignored)) {
            return false;
        }
        break;
    }
    case kWireFixed64:
        if (!Skip(position, limit, 8)) {
            return false;
        }
        break;
    case kWireLengthDelimited: {
        quint64 length = 0;
        if (!ReadVarint(data, position, limit, &length)) {
            return false;
        }
        field.valueStart = *position;
        if (!Skip(position, limit, length)) {
            return false;
        }
        break;
    }
    case kWireFixed32:
        if (!Skip(position, limit, 4)) {
            return false;
        }
        break;
    default:  // groups and reserved wire types
        return false;
    }
    field.end = *position;
    *out = field;
    return true;
}

void AppendVarint(QByteArray* out, quint64 value)
{
    while (value >= 0x80) {
        out->append(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out->append(static_cast<char>(value));
}

// Copies the metric body between start and end without its nested
// structures; false when any inner field is malformed.
bool AppendBoundedMetric(const QByteArray& data, qint64 start, qint64 end, QByteArray* out)
{
    QByteArray body;
    qint64 position = start;
    while (position < end) {
        Field field;
        if (!ReadField(data, &position, end, &field)) {
            return false;
        }
        if (field.wireType == kWireLengthDelimited && IsNestedMetricField(field.number)) {
            continue;
        }
        body.append(data.constData() + field.start, field.end - field.start);
    }
    out->append(kPayloadMetricsKey);
    AppendVarint(out, static_cast<quint64>(body.size()));
    out->append(body);
    return true;
}

}  // namespace

std::optional<QByteArray> BoundPayload(const QByteArray& bytes)
{
    const qint64 size = bytes.size();
    if (size > kMaxPayloadBytes) {
        return std::nullopt;
    }
    QByteArray bounded;
    bounded.reserve(size);
    qint64 position = 0;
    int metricCount = 0;
    while (position < size) {
        Field field;
        if (!ReadField(bytes, &position, size, &field)) {
            return std::nullopt;
        }
        if (field.number != kPayloadMetricsField) {
            bounded.append(bytes.constData() + field.start, field.end - field.start);
            continue;
        }
        if (field.wireType != kWireLengthDelimited || metricCount == kMaxMetrics) {
            return std::nullopt;
        }
        if (!AppendBoundedMetric(bytes, field.valueStart, field.end, &bounded)) {
            return std::nullopt;
        }
        ++metricCount;
    }
    return bounded;
}

}  // namespace Sparkplug

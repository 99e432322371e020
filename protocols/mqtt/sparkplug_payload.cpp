#include "sparkplug_payload.h"

#include "sparkplug_b.pb.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <deque>
#include <limits>
#include <vector>

namespace Sparkplug {
namespace {

using PbPayload = org_eclipse_tahu_protobuf_Payload;
using PbMetric = org_eclipse_tahu_protobuf_Payload_Metric;

// Frees what pb_decode allocated, whatever way the decode ends.
class DecodedPayload {
public:
    DecodedPayload() = default;
    DecodedPayload(const DecodedPayload&) = delete;
    DecodedPayload& operator=(const DecodedPayload&) = delete;
    ~DecodedPayload() { pb_release(org_eclipse_tahu_protobuf_Payload_fields, &message); }

    PbPayload message{};
};

// Keeps the UTF-8 bytes of names and string values alive while nanopb reads
// them through plain char pointers; a deque never moves what it holds.
class TextStore {
public:
    char* Keep(const QString& text)
    {
        texts.push_back(text.toUtf8());
        return texts.back().data();
    }

private:
    std::deque<QByteArray> texts;
};

void SetValue(const Metric& metric, PbMetric* out, TextStore* store)
{
    if (metric.isNull || !IsScalarType(metric.dataType)) {
        out->has_is_null = true;
        out->is_null = true;
        return;
    }
    const QVariant& value = metric.value;
    switch (metric.dataType) {
    case DataType::Int8:
    case DataType::Int16:
    case DataType::Int32:
        out->which_value = org_eclipse_tahu_protobuf_Payload_Metric_int_value_tag;
        out->value.int_value = static_cast<quint32>(static_cast<quint64>(value.toLongLong()));
        break;
    case DataType::UInt8:
    case DataType::UInt16:
    case DataType::UInt32:
        out->which_value = org_eclipse_tahu_protobuf_Payload_Metric_int_value_tag;
        out->value.int_value = static_cast<quint32>(value.toULongLong());
        break;
    case DataType::Int64:
        out->which_value = org_eclipse_tahu_protobuf_Payload_Metric_long_value_tag;
        out->value.long_value = static_cast<quint64>(value.toLongLong());
        break;
    case DataType::UInt64:
    case DataType::DateTime:
        out->which_value = org_eclipse_tahu_protobuf_Payload_Metric_long_value_tag;
        out->value.long_value = value.toULongLong();
        break;
    case DataType::Float:
        out->which_value = org_eclipse_tahu_protobuf_Payload_Metric_float_value_tag;
        out->value.float_value = value.toFloat();
        break;
    case DataType::Double:
        out->which_value = org_eclipse_tahu_protobuf_Payload_Metric_double_value_tag;
        out->value.double_value = value.toDouble();
        break;
    case DataType::Boolean:
        out->which_value = org_eclipse_tahu_protobuf_Payload_Metric_boolean_value_tag;
        out->value.boolean_value = value.toBool();
        break;
    case DataType::String:
    case DataType::Text:
    case DataType::UUID:
        out->which_value = org_eclipse_tahu_protobuf_Payload_Metric_string_value_tag;
        out->value.string_value = store->Keep(value.toString());
        break;
    case DataType::Unknown:
        break;
    }
}

PbMetric ToWire(const Metric& metric, TextStore* store)
{
    PbMetric out{};
    if (!metric.name.isEmpty()) {
        out.name = store->Keep(metric.name);
    }
    if (metric.alias) {
        out.has_alias = true;
        out.alias = *metric.alias;
    }
    if (metric.timestamp) {
        out.has_timestamp = true;
        out.timestamp = *metric.timestamp;
    }
    if (metric.dataType != DataType::Unknown) {
        out.has_datatype = true;
        out.datatype = static_cast<quint32>(metric.dataType);
    }
    SetValue(metric, &out, store);
    return out;
}

// Integers arrive as raw unsigned bits; the signed types are sign-extended
// from their own width.
QVariant IntegerValue(DataType type, quint64 raw)
{
    switch (type) {
    case DataType::Int8:
        return QVariant::fromValue(static_cast<qlonglong>(static_cast<qint8>(raw)));
    case DataType::Int16:
        return QVariant::fromValue(static_cast<qlonglong>(static_cast<qint16>(raw)));
    case DataType::Int32:
        return QVariant::fromValue(static_cast<qlonglong>(static_cast<qint32>(raw)));
    case DataType::Int64:
        return QVariant::fromValue(static_cast<qlonglong>(raw));
    default:
        return QVariant::fromValue(static_cast<qulonglong>(raw));
    }
}

QVariant FromWireValue(const PbMetric& metric, DataType type)
{
    switch (metric.which_value) {
    case org_eclipse_tahu_protobuf_Payload_Metric_int_value_tag:
        return IntegerValue(type, metric.value.int_value);
    case org_eclipse_tahu_protobuf_Payload_Metric_long_value_tag:
        return IntegerValue(type, metric.value.long_value);
    case org_eclipse_tahu_protobuf_Payload_Metric_float_value_tag:
        return QVariant::fromValue(metric.value.float_value);
    case org_eclipse_tahu_protobuf_Payload_Metric_double_value_tag:
        return QVariant::fromValue(metric.value.double_value);
    case org_eclipse_tahu_protobuf_Payload_Metric_boolean_value_tag:
        return QVariant::fromValue(metric.value.boolean_value);
    case org_eclipse_tahu_protobuf_Payload_Metric_string_value_tag:
        return QString::fromUtf8(metric.value.string_value);
    default:
        return {};
    }
}

Metric FromWire(const PbMetric& wire)
{
    Metric metric;
    if (wire.name != nullptr) {
        metric.name = QString::fromUtf8(wire.name);
    }
    if (wire.has_alias) {
        metric.alias = wire.alias;
    }
    if (wire.has_timestamp) {
        metric.timestamp = wire.timestamp;
    }
    if (wire.has_datatype) {
        metric.dataType = static_cast<DataType>(wire.datatype);
    }
    metric.value = FromWireValue(wire, metric.dataType);
    metric.isNull = (wire.has_is_null && wire.is_null) || !metric.value.isValid();
    return metric;
}

}  // namespace

bool IsScalarType(DataType type)
{
    const auto number = static_cast<quint32>(type);
    return number >= 1 && number <= 15;
}

QByteArray EncodePayload(const Payload& payload)
{
    // The wire count is nanopb's pb_size_t; more metrics cannot be described.
    if (payload.metrics.size() > std::numeric_limits<pb_size_t>::max()) {
        return {};
    }
    TextStore store;
    std::vector<PbMetric> metrics;
    metrics.reserve(static_cast<size_t>(payload.metrics.size()));
    for (const Metric& metric : payload.metrics) {
        metrics.push_back(ToWire(metric, &store));
    }

    PbPayload message{};
    if (payload.timestamp) {
        message.has_timestamp = true;
        message.timestamp = *payload.timestamp;
    }
    if (payload.seq) {
        message.has_seq = true;
        message.seq = *payload.seq;
    }
    message.metrics_count = static_cast<pb_size_t>(metrics.size());
    message.metrics = metrics.empty() ? nullptr : metrics.data();

    size_t size = 0;
    if (!pb_get_encoded_size(&size, org_eclipse_tahu_protobuf_Payload_fields, &message)) {
        return {};
    }
    QByteArray encoded(static_cast<qsizetype>(size), Qt::Uninitialized);
    pb_ostream_t stream =
        pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(encoded.data()), size);
    if (!pb_encode(&stream, org_eclipse_tahu_protobuf_Payload_fields, &message)) {
        return {};
    }
    return encoded;
}

std::optional<Payload> DecodePayload(const QByteArray& bytes)
{
    const std::optional<QByteArray> bounded = BoundPayload(bytes);
    if (!bounded) {
        return std::nullopt;
    }
    DecodedPayload decoded;
    pb_istream_t stream = pb_istream_from_buffer(
        reinterpret_cast<const pb_byte_t*>(bounded->constData()), static_cast<size_t>(bounded->size()));
    if (!pb_decode(&stream, org_eclipse_tahu_protobuf_Payload_fields, &decoded.message)) {
        return std::nullopt;
    }

    const PbPayload& message = decoded.message;
    Payload payload;
    if (message.has_timestamp) {
        payload.timestamp = message.timestamp;
    }
    if (message.has_seq) {
        payload.seq = message.seq;
    }
    payload.metrics.reserve(message.metrics_count);
    for (pb_size_t index = 0; index < message.metrics_count; ++index) {
        payload.metrics.append(FromWire(message.metrics[index]));
    }
    return payload;
}

}  // namespace Sparkplug

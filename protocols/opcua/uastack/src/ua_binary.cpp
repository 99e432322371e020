#include "ua_binary.h"

#include <QtEndian>
#include <cstring>

namespace ua {

namespace {

// NodeId encoding bytes.
constexpr uint8_t k_two_byte = 0x00;
constexpr uint8_t k_four_byte = 0x01;
constexpr uint8_t k_numeric = 0x02;
constexpr uint8_t k_string = 0x03;
constexpr uint8_t k_guid = 0x04;
constexpr uint8_t k_byte_string = 0x05;
constexpr uint8_t k_expanded_server_index = 0x40;
constexpr uint8_t k_expanded_namespace_uri = 0x80;

// Variant encoding mask.
constexpr uint8_t k_variant_type_mask = 0x3F;
constexpr uint8_t k_variant_dimensions = 0x40;
constexpr uint8_t k_variant_array = 0x80;

// DataValue encoding mask.
constexpr uint8_t k_dv_value = 0x01;
constexpr uint8_t k_dv_status = 0x02;
constexpr uint8_t k_dv_source_time = 0x04;
constexpr uint8_t k_dv_server_time = 0x08;
constexpr uint8_t k_dv_source_pico = 0x10;
constexpr uint8_t k_dv_server_pico = 0x20;

// LocalizedText encoding mask.
constexpr uint8_t k_lt_locale = 0x01;
constexpr uint8_t k_lt_text = 0x02;

// DiagnosticInfo encoding mask.
constexpr uint8_t k_di_int_fields = 0x01 | 0x02 | 0x04 | 0x08;
constexpr uint8_t k_di_additional_info = 0x10;
constexpr uint8_t k_di_inner_status = 0x20;
constexpr uint8_t k_di_inner_info = 0x40;

}  // namespace

void Encoder::u16(uint16_t v)
{
    char b[2];
    qToLittleEndian(v, b);
    buffer.append(b, 2);
}

void Encoder::u32(uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    buffer.append(b, 4);
}

void Encoder::u64(uint64_t v)
{
    char b[8];
    qToLittleEndian(v, b);
    buffer.append(b, 8);
}

void Encoder::f32(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    u32(bits);
}

void Encoder::f64(double v)
{
    uint64_t bits;
    memcpy(&bits, &v, 8);
    u64(bits);
}

void Encoder::string(const QByteArray &v)
{
    if (v.isNull()) {
        i32(-1);
        return;
    }
    i32(static_cast<int32_t>(v.size()));
    buffer.append(v);
}

void Encoder::guid(const QByteArray &sixteen)
{
    QByteArray padded = sixteen.left(16);
    padded.resize(16, '\0');
    buffer.append(padded);
}

void Encoder::nodeId(const NodeId &v)
{
    switch (v.kind) {
    case NodeId::Numeric:
        if (v.ns == 0 && v.numeric <= 0xFF) {
            u8(k_two_byte);
            u8(static_cast<uint8_t>(v.numeric));
        } else if (v.ns <= 0xFF && v.numeric <= 0xFFFF) {
            u8(k_four_byte);
            u8(static_cast<uint8_t>(v.ns));
            u16(static_cast<uint16_t>(v.numeric));
        } else {
            u8(k_numeric);
            u16(v.ns);
            u32(v.numeric);
        }
        return;
    case NodeId::String:
        u8(k_string);
        u16(v.ns);
        string(v.bytes);
        return;
    case NodeId::Guid:
        u8(k_guid);
        u16(v.ns);
        guid(v.bytes);
        return;
    case NodeId::Opaque:
        u8(k_byte_string);
        u16(v.ns);
        string(v.bytes);
        return;
    }
}

void Encoder::expandedNodeId(const ExpandedNodeId &v)
{
    const qsizetype flags_at = buffer.size();
    nodeId(v.id);
    uint8_t flags = 0;
    if (!v.namespaceUri.isNull()) {
        flags |= k_expanded_namespace_uri;
        string(v.namespaceUri);
    }
    if (v.serverIndex != 0) {
        flags |= k_expanded_server_index;
        u32(v.serverIndex);
    }
    buffer[flags_at] = static_cast<char>(static_cast<uint8_t>(buffer[flags_at]) | flags);
}

void Encoder::qualifiedName(const QualifiedName &v)
{
    u16(v.ns);
    string(v.name);
}

void Encoder::localizedText(const LocalizedText &v)
{
    u8((v.locale.isNull() ? 0 : k_lt_locale) | (v.text.isNull() ? 0 : k_lt_text));
    if (!v.locale.isNull())
        string(v.locale);
    if (!v.text.isNull())
        string(v.text);
}

void Encoder::extensionObject(const ExtensionObject &v)
{
    nodeId(v.typeId);
    u8(v.encoding);
    if (v.encoding != ExtensionObject::Empty)
        string(v.body.isNull() ? QByteArray("") : v.body);
}

void Encoder::element(BuiltinType type, const QVariant &value)
{
    switch (type) {
    case BuiltinType::Null: return;
    case BuiltinType::Boolean: boolean(value.toBool()); return;
    case BuiltinType::SByte: u8(static_cast<uint8_t>(value.toInt())); return;
    case BuiltinType::Byte: u8(static_cast<uint8_t>(value.toUInt())); return;
    case BuiltinType::Int16: i16(static_cast<int16_t>(value.toInt())); return;
    case BuiltinType::UInt16: u16(static_cast<uint16_t>(value.toUInt())); return;
    case BuiltinType::Int32: i32(value.toInt()); return;
    case BuiltinType::UInt32: u32(value.toUInt()); return;
    case BuiltinType::Int64: i64(value.toLongLong()); return;
    case BuiltinType::UInt64: u64(value.toULongLong()); return;
    case BuiltinType::Float: f32(value.toFloat()); return;
    case BuiltinType::Double: f64(value.toDouble()); return;
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: string(value.toByteArray()); return;
    case BuiltinType::DateTime: dateTime(value.toLongLong()); return;
    case BuiltinType::Guid: guid(value.toByteArray()); return;
    case BuiltinType::NodeId: nodeId(value.value<NodeId>()); return;
    case BuiltinType::ExpandedNodeId: expandedNodeId(value.value<ExpandedNodeId>()); return;
    case BuiltinType::StatusCode: statusCode(value.toUInt()); return;
    case BuiltinType::QualifiedName: qualifiedName(value.value<QualifiedName>()); return;
    case BuiltinType::LocalizedText: localizedText(value.value<LocalizedText>()); return;
    case BuiltinType::ExtensionObject: extensionObject(value.value<ExtensionObject>()); return;
    case BuiltinType::DataValue: dataValue(value.value<DataValue>()); return;
    case BuiltinType::Variant: variant(value.value<Variant>()); return;
    case BuiltinType::DiagnosticInfo: u8(0); return;  // an empty diagnostic
    }
}

void Encoder::variant(const Variant &v)
{
    if (v.type == BuiltinType::Null) {
        u8(0);
        return;
    }
    const bool dims = v.array && !v.dimensions.isEmpty();
    u8(static_cast<uint8_t>(v.type) | (v.array ? k_variant_array : 0) | (dims ? k_variant_dimensions : 0));
    if (!v.array) {
        element(v.type, v.values.value(0));
        return;
    }
    i32(static_cast<int32_t>(v.values.size()));
    for (const QVariant &value : v.values)
        element(v.type, value);
    if (dims)
        array(v.dimensions, [this](int32_t d) { i32(d); });
}

void Encoder::dataValue(const DataValue &v)
{
    uint8_t mask = 0;
    if (v.value)
        mask |= k_dv_value;
    if (v.status)
        mask |= k_dv_status;
    if (v.sourceTimestamp)
        mask |= k_dv_source_time;
    if (v.serverTimestamp)
        mask |= k_dv_server_time;
    if (v.sourcePicoseconds)
        mask |= k_dv_source_pico;
    if (v.serverPicoseconds)
        mask |= k_dv_server_pico;
    u8(mask);
    if (v.value)
        variant(*v.value);
    if (v.status)
        statusCode(*v.status);
    if (v.sourceTimestamp)
        dateTime(*v.sourceTimestamp);
    if (v.sourcePicoseconds)
        u16(*v.sourcePicoseconds);
    if (v.serverTimestamp)
        dateTime(*v.serverTimestamp);
    if (v.serverPicoseconds)
        u16(*v.serverPicoseconds);
}

const char *Decoder::take(qsizetype count)
{
    if (!m_ok || count < 0 || count > m_size - m_pos) {
        fail();
        return nullptr;
    }
    const char *at = m_data + m_pos;
    m_pos += count;
    return at;
}

uint8_t Decoder::u8()
{
    const char *p = take(1);
    return p ? static_cast<uint8_t>(*p) : 0;
}

uint16_t Decoder::u16()
{
    const char *p = take(2);
    return p ? qFromLittleEndian<uint16_t>(p) : 0;
}

uint32_t Decoder::u32()
{
    const char *p = take(4);
    return p ? qFromLittleEndian<uint32_t>(p) : 0;
}

uint64_t Decoder::u64()
{
    const char *p = take(8);
    return p ? qFromLittleEndian<uint64_t>(p) : 0;
}

float Decoder::f32()
{
    const uint32_t bits = u32();
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

double Decoder::f64()
{
    const uint64_t bits = u64();
    double v;
    memcpy(&v, &bits, 8);
    return v;
}

QByteArray Decoder::bytes(qsizetype count)
{
    const char *p = take(count);
    return p ? QByteArray(p, count) : QByteArray();
}

QByteArray Decoder::string()
{
    const int32_t length = i32();
    if (!m_ok || length == -1)
        return QByteArray();
    if (length < -1) {
        fail();
        return QByteArray();
    }
    const char *p = take(length);
    return p ? QByteArray(p, length) : QByteArray();
}

int32_t Decoder::arrayLength(int min_element_size)
{
    const int32_t length = i32();
    if (!m_ok || length == -1)
        return 0;
    if (length < -1 || length > k_max_array_length ||
        static_cast<qint64>(length) * min_element_size > remaining()) {
        fail();
        return 0;
    }
    return length;
}

NodeId Decoder::nodeId()
{
    NodeId id;
    const uint8_t encoding = u8() & 0x3F;
    switch (encoding) {
    case k_two_byte:
        id.numeric = u8();
        break;
    case k_four_byte:
        id.ns = u8();
        id.numeric = u16();
        break;
    case k_numeric:
        id.ns = u16();
        id.numeric = u32();
        break;
    case k_string:
        id.ns = u16();
        id.kind = NodeId::String;
        id.bytes = string();
        if (id.bytes.isNull())
            id.bytes = QByteArray("");
        break;
    case k_guid:
        id.ns = u16();
        id.kind = NodeId::Guid;
        id.bytes = guid();
        break;
    case k_byte_string:
        id.ns = u16();
        id.kind = NodeId::Opaque;
        id.bytes = string();
        break;
    default:
        fail();
    }
    return m_ok ? id : NodeId();
}

ExpandedNodeId Decoder::expandedNodeId()
{
    ExpandedNodeId v;
    if (remaining() < 1) {
        fail();
        return v;
    }
    const uint8_t flags = static_cast<uint8_t>(m_data[m_pos]);
    v.id = nodeId();
    if (flags & k_expanded_namespace_uri)
        v.namespaceUri = string();
    if (flags & k_expanded_server_index)
        v.serverIndex = u32();
    return v;
}

QualifiedName Decoder::qualifiedName()
{
    QualifiedName v;
    v.ns = u16();
    v.name = string();
    return v;
}

LocalizedText Decoder::localizedText()
{
    LocalizedText v;
    const uint8_t mask = u8();
    if (mask & k_lt_locale)
        v.locale = string();
    if (mask & k_lt_text)
        v.text = string();
    return v;
}

ExtensionObject Decoder::extensionObject()
{
    ExtensionObject v;
    v.typeId = nodeId();
    const uint8_t encoding = u8();
    if (encoding > ExtensionObject::Xml) {
        fail();
        return v;
    }
    v.encoding = static_cast<ExtensionObject::Encoding>(encoding);
    if (v.encoding != ExtensionObject::Empty)
        v.body = string();
    return v;
}

QVariant Decoder::element(BuiltinType type)
{
    switch (type) {
    case BuiltinType::Null: return {};
    case BuiltinType::Boolean: return QVariant(boolean());
    case BuiltinType::SByte: return QVariant::fromValue(static_cast<qint8>(u8()));
    case BuiltinType::Byte: return QVariant::fromValue(static_cast<quint8>(u8()));
    case BuiltinType::Int16: return QVariant::fromValue(i16());
    case BuiltinType::UInt16: return QVariant::fromValue(u16());
    case BuiltinType::Int32: return QVariant::fromValue(i32());
    case BuiltinType::UInt32: return QVariant::fromValue(u32());
    case BuiltinType::Int64: return QVariant::fromValue(static_cast<qint64>(i64()));
    case BuiltinType::UInt64: return QVariant::fromValue(static_cast<quint64>(u64()));
    case BuiltinType::Float: return QVariant::fromValue(f32());
    case BuiltinType::Double: return QVariant::fromValue(f64());
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: return QVariant::fromValue(string());
    case BuiltinType::DateTime: return QVariant::fromValue(static_cast<qint64>(dateTime()));
    case BuiltinType::Guid: return QVariant::fromValue(guid());
    case BuiltinType::NodeId: return QVariant::fromValue(nodeId());
    case BuiltinType::ExpandedNodeId: return QVariant::fromValue(expandedNodeId());
    case BuiltinType::StatusCode: return QVariant::fromValue(statusCode());
    case BuiltinType::QualifiedName: return QVariant::fromValue(qualifiedName());
    case BuiltinType::LocalizedText: return QVariant::fromValue(localizedText());
    case BuiltinType::ExtensionObject: return QVariant::fromValue(extensionObject());
    case BuiltinType::DataValue: return QVariant::fromValue(dataValue());
    case BuiltinType::Variant: return QVariant::fromValue(variant());
    case BuiltinType::DiagnosticInfo: skipDiagnosticInfo(); return {};
    }
    return {};
}

Variant Decoder::variant()
{
    Variant v;
    if (++m_depth > k_max_nesting) {
        fail();
        --m_depth;
        return v;
    }
    const uint8_t mask = u8();
    const uint8_t type = mask & k_variant_type_mask;
    if (type > k_last_builtin_type) {
        fail();
    } else if (type != 0) {
        v.type = static_cast<BuiltinType>(type);
        v.array = (mask & k_variant_array) != 0;
        if (v.array) {
            v.values = array<QVariant>([this, &v] { return element(v.type); });
            if (mask & k_variant_dimensions)
                v.dimensions = array<int32_t>([this] { return i32(); }, 4);
        } else if (mask & k_variant_dimensions) {
            fail();  // dimensions belong to arrays only
        } else {
            v.values = {element(v.type)};
        }
    }
    --m_depth;
    return m_ok ? v : Variant();
}

DataValue Decoder::dataValue()
{
    DataValue v;
    if (++m_depth > k_max_nesting) {
        fail();
        --m_depth;
        return v;
    }
    const uint8_t mask = u8();
    if (mask & k_dv_value)
        v.value = variant();
    if (mask & k_dv_status)
        v.status = statusCode();
    if (mask & k_dv_source_time)
        v.sourceTimestamp = dateTime();
    if (mask & k_dv_source_pico)
        v.sourcePicoseconds = u16();
    if (mask & k_dv_server_time)
        v.serverTimestamp = dateTime();
    if (mask & k_dv_server_pico)
        v.serverPicoseconds = u16();
    --m_depth;
    return m_ok ? v : DataValue();
}

void Decoder::skipDiagnosticInfo()
{
    if (++m_depth > k_max_nesting) {
        fail();
        --m_depth;
        return;
    }
    const uint8_t mask = u8();
    for (uint8_t bit = 0x01; bit & k_di_int_fields; bit <<= 1)
        if (mask & bit)
            i32();
    if (mask & k_di_additional_info)
        string();
    if (mask & k_di_inner_status)
        statusCode();
    if (mask & k_di_inner_info)
        skipDiagnosticInfo();
    --m_depth;
}

}  // namespace ua

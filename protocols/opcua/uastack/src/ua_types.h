// The built-in data types of the binary encoding, as plain values.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

#include "ua_status.h"

namespace ua {

enum class BuiltinType : uint8_t {
    Null = 0,
    Boolean = 1,
    SByte = 2,
    Byte = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Double = 11,
    String = 12,
    DateTime = 13,
    Guid = 14,
    ByteString = 15,
    XmlElement = 16,
    NodeId = 17,
    ExpandedNodeId = 18,
    StatusCode = 19,
    QualifiedName = 20,
    LocalizedText = 21,
    ExtensionObject = 22,
    DataValue = 23,
    Variant = 24,
    DiagnosticInfo = 25,
};
constexpr int k_last_builtin_type = 25;

// "Int32" for BuiltinType::Int32; empty text for ids outside the built-in range.
QString builtinTypeName(int id);
// BuiltinType::Int32 for "Int32"; nothing for a name that is no built-in type.
std::optional<BuiltinType> builtinTypeFromName(const QString &name);

struct NodeId {
    enum Kind : uint8_t { Numeric, String, Guid, Opaque };
    uint16_t ns = 0;
    Kind kind = Numeric;
    uint32_t numeric = 0;
    QByteArray bytes;  // UTF-8 text, 16 Guid bytes in wire order, or opaque bytes

    NodeId() = default;
    NodeId(uint16_t ns_, uint32_t id) : ns(ns_), numeric(id) {}
    static NodeId string(uint16_t ns, const QString &text);
    static NodeId opaque(uint16_t ns, const QByteArray &bytes);
    static NodeId guid(uint16_t ns, const QByteArray &sixteen_bytes);

    bool isNull() const { return ns == 0 && kind == Numeric && numeric == 0; }
    bool operator==(const NodeId &o) const
    {
        return ns == o.ns && kind == o.kind && numeric == o.numeric && bytes == o.bytes;
    }
    bool operator!=(const NodeId &o) const { return !(*this == o); }

    // "ns=2;s=Line1", "i=85", "g=...", "b=..." (namespace 0 written without the prefix).
    QString toString() const;
    // The standard text notation; nothing when the text is no node id.
    static std::optional<NodeId> parse(const QString &text);
};
size_t qHash(const NodeId &id, size_t seed = 0);

struct ExpandedNodeId {
    NodeId id;
    QByteArray namespaceUri;  // null when absent
    uint32_t serverIndex = 0;
    bool operator==(const ExpandedNodeId &o) const = default;
};

struct QualifiedName {
    uint16_t ns = 0;
    QByteArray name;
    bool operator==(const QualifiedName &o) const = default;
};

struct LocalizedText {
    QByteArray locale;  // null when absent
    QByteArray text;    // null when absent
    bool operator==(const LocalizedText &o) const = default;
};

struct ExtensionObject {
    enum Encoding : uint8_t { Empty = 0, Binary = 1, Xml = 2 };
    NodeId typeId;
    Encoding encoding = Empty;
    QByteArray body;
    bool operator==(const ExtensionObject &o) const = default;
};

struct DataValue;

// A scalar or an array of one built-in type. Scalars keep one element in values.
// Element representation: bool, qint8, quint8, qint16, quint16, qint32, quint32, qint64, quint64, float,
// double; QByteArray for String, ByteString, XmlElement and Guid (16 bytes); qint64 ticks for DateTime;
// quint32 for StatusCode; the structs above for the rest.
struct Variant {
    BuiltinType type = BuiltinType::Null;
    bool array = false;
    QVariantList values;
    QList<int32_t> dimensions;  // empty when absent

    bool isNull() const { return type == BuiltinType::Null; }
    bool operator==(const Variant &o) const
    {
        return type == o.type && array == o.array && values == o.values && dimensions == o.dimensions;
    }
    static Variant scalar(BuiltinType type, const QVariant &value)
    {
        Variant v;
        v.type = type;
        v.values = {value};
        return v;
    }
    static Variant fromString(const QString &text)
    {
        return scalar(BuiltinType::String, text.toUtf8());
    }
};

struct DataValue {
    std::optional<Variant> value;
    std::optional<StatusCode> status;
    std::optional<int64_t> sourceTimestamp;
    std::optional<int64_t> serverTimestamp;
    std::optional<uint16_t> sourcePicoseconds;
    std::optional<uint16_t> serverPicoseconds;
    bool operator==(const DataValue &o) const = default;
};

// DateTime: 100 ns ticks since 1601-01-01 UTC.
constexpr int64_t k_unix_epoch_ticks = 116444736000000000LL;
int64_t nowTicks();
inline int64_t ticksFromUnixMs(int64_t ms) { return k_unix_epoch_ticks + ms * 10000; }
inline int64_t unixMsFromTicks(int64_t ticks) { return (ticks - k_unix_epoch_ticks) / 10000; }

}  // namespace ua

Q_DECLARE_METATYPE(ua::NodeId)
Q_DECLARE_METATYPE(ua::ExpandedNodeId)
Q_DECLARE_METATYPE(ua::QualifiedName)
Q_DECLARE_METATYPE(ua::LocalizedText)
Q_DECLARE_METATYPE(ua::ExtensionObject)
Q_DECLARE_METATYPE(ua::Variant)
Q_DECLARE_METATYPE(ua::DataValue)

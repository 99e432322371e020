// One field list per structure serves both directions: Writer encodes the fields in order, Reader
// decodes them in the same order. A structure opts in with a free function
//   template <typename A> void fields(A &a, T &v) { a(v.first); a(v.second); ... }
#pragma once

#include "ua_binary.h"

namespace ua {

// A DiagnosticInfo the library never fills in: written empty, skipped when read.
struct DiagnosticInfo {
    bool operator==(const DiagnosticInfo &) const = default;
};

struct Writer {
    Encoder &e;
    void operator()(const bool &v) { e.boolean(v); }
    void operator()(const uint8_t &v) { e.u8(v); }
    void operator()(const uint16_t &v) { e.u16(v); }
    void operator()(const int32_t &v) { e.i32(v); }
    void operator()(const uint32_t &v) { e.u32(v); }
    void operator()(const int64_t &v) { e.i64(v); }
    void operator()(const double &v) { e.f64(v); }
    void operator()(const QByteArray &v) { e.string(v); }
    void operator()(const NodeId &v) { e.nodeId(v); }
    void operator()(const ExpandedNodeId &v) { e.expandedNodeId(v); }
    void operator()(const QualifiedName &v) { e.qualifiedName(v); }
    void operator()(const LocalizedText &v) { e.localizedText(v); }
    void operator()(const ExtensionObject &v) { e.extensionObject(v); }
    void operator()(const Variant &v) { e.variant(v); }
    void operator()(const DataValue &v) { e.dataValue(v); }
    void operator()(const DiagnosticInfo &) { e.u8(0); }
    template <typename T>
    void operator()(const QList<T> &items)
    {
        e.i32(static_cast<int32_t>(items.size()));
        for (const T &item : items)
            (*this)(item);
    }
    template <typename T>
        requires requires(Writer &w, T &t) { fields(w, t); }
    void operator()(const T &v)
    {
        fields(*this, const_cast<T &>(v));
    }
};

struct Reader {
    Decoder &d;
    void operator()(bool &v) { v = d.boolean(); }
    void operator()(uint8_t &v) { v = d.u8(); }
    void operator()(uint16_t &v) { v = d.u16(); }
    void operator()(int32_t &v) { v = d.i32(); }
    void operator()(uint32_t &v) { v = d.u32(); }
    void operator()(int64_t &v) { v = d.i64(); }
    void operator()(double &v) { v = d.f64(); }
    void operator()(QByteArray &v) { v = d.string(); }
    void operator()(NodeId &v) { v = d.nodeId(); }
    void operator()(ExpandedNodeId &v) { v = d.expandedNodeId(); }
    void operator()(QualifiedName &v) { v = d.qualifiedName(); }
    void operator()(LocalizedText &v) { v = d.localizedText(); }
    void operator()(ExtensionObject &v) { v = d.extensionObject(); }
    void operator()(Variant &v) { v = d.variant(); }
    void operator()(DataValue &v) { v = d.dataValue(); }
    void operator()(DiagnosticInfo &) { d.skipDiagnosticInfo(); }
    template <typename T>
    void operator()(QList<T> &items)
    {
        const int32_t count = d.arrayLength();
        items.clear();
        items.reserve(count);
        for (int32_t i = 0; i < count && d.ok(); ++i) {
            T item{};
            (*this)(item);
            items.append(std::move(item));
        }
    }
    template <typename T>
        requires requires(Reader &r, T &t) { fields(r, t); }
    void operator()(T &v)
    {
        fields(*this, v);
    }
};

template <typename T>
QByteArray encodeFields(const T &value)
{
    Encoder e;
    Writer{e}(value);
    return e.buffer;
}

// Nothing unless the bytes hold exactly one value of T.
template <typename T>
std::optional<T> decodeFields(const QByteArray &bytes)
{
    Decoder d(bytes);
    T value{};
    Reader{d}(value);
    if (!d.ok() || !d.atEnd())
        return std::nullopt;
    return value;
}

}  // namespace ua

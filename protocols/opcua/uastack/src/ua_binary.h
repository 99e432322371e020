// Little-endian binary encoding of the built-in types. The decoder never reads past its buffer: a
// malformed or truncated input sets its failure flag and every later read returns an empty value.
#pragma once

#include <QByteArray>
#include <QList>
#include <functional>

#include "ua_types.h"

namespace ua {

// Bounds that keep hostile input from making the decoder allocate or recurse without limit.
constexpr int32_t k_max_array_length = 100000;
constexpr int k_max_nesting = 8;

class Encoder {
public:
    QByteArray buffer;

    void u8(uint8_t v) { buffer.append(static_cast<char>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u16(uint16_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u32(uint32_t v);
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void u64(uint64_t v);
    void f32(float v);
    void f64(double v);
    void string(const QByteArray &v);  // a null array is the null string
    void text(const QString &v) { string(v.isNull() ? QByteArray() : v.toUtf8()); }
    void dateTime(int64_t ticks) { i64(ticks); }
    void guid(const QByteArray &sixteen);
    void nodeId(const NodeId &v);
    void expandedNodeId(const ExpandedNodeId &v);
    void statusCode(StatusCode v) { u32(v); }
    void qualifiedName(const QualifiedName &v);
    void localizedText(const LocalizedText &v);
    void extensionObject(const ExtensionObject &v);
    void variant(const Variant &v);
    void dataValue(const DataValue &v);
    void nullArray() { i32(-1); }

    template <typename T, typename F>
    void array(const QList<T> &items, F &&each)
    {
        i32(static_cast<int32_t>(items.size()));
        for (const T &item : items)
            each(item);
    }

private:
    void element(BuiltinType type, const QVariant &value);
};

class Decoder {
public:
    Decoder(const char *data, qsizetype size) : m_data(data), m_size(size) {}
    explicit Decoder(const QByteArray &bytes) : Decoder(bytes.constData(), bytes.size()) {}
    Decoder(QByteArray &&) = delete;  // the decoder reads in place: the bytes must outlive it

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_size; }
    qsizetype position() const { return m_pos; }
    qsizetype remaining() const { return m_size - m_pos; }
    void fail() { m_ok = false; m_pos = m_size; }

    uint8_t u8();
    bool boolean() { return u8() != 0; }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint16_t u16();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint32_t u32();
    int64_t i64() { return static_cast<int64_t>(u64()); }
    uint64_t u64();
    float f32();
    double f64();
    QByteArray string();  // null for the null string
    QString text() { const QByteArray b = string(); return b.isNull() ? QString() : QString::fromUtf8(b); }
    int64_t dateTime() { return i64(); }
    QByteArray guid() { return bytes(16); }
    NodeId nodeId();
    ExpandedNodeId expandedNodeId();
    StatusCode statusCode() { return u32(); }
    QualifiedName qualifiedName();
    LocalizedText localizedText();
    ExtensionObject extensionObject();
    Variant variant();
    DataValue dataValue();
    void skipDiagnosticInfo();
    QByteArray bytes(qsizetype count);

    // An array's element count: -1 (null) gives 0; a count that the remaining bytes cannot hold at
    // min_element_size bytes each, or above the bound, fails.
    int32_t arrayLength(int min_element_size = 1);

    template <typename T, typename F>
    QList<T> array(F &&each, int min_element_size = 1)
    {
        QList<T> items;
        const int32_t count = arrayLength(min_element_size);
        items.reserve(count);
        for (int32_t i = 0; i < count && m_ok; ++i)
            items.append(each());
        return items;
    }

private:
    const char *take(qsizetype count);
    QVariant element(BuiltinType type);

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    bool m_ok = true;
    int m_depth = 0;
};

}  // namespace ua

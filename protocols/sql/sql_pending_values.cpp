#include "sql_pending_values.h"

#include "sql_value_types.h"

#include <QtEndian>

#include <array>
#include <cstring>
#include <utility>

namespace {

// What a tag's buffer costs beside its packed values: its texts and the
// hash entry.
constexpr qsizetype kBufferOverhead = 256;
// The first byte of a packed value: its type's place in kTypes, and
// whether the sender follows.
constexpr quint8 kTypeMask = 0x07;
constexpr quint8 kSenderFollows = 0x08;

const std::array<const QString*, 6> kTypes{&SqlValueTypes::kInteger,    &SqlValueTypes::kFloat,
                                           &SqlValueTypes::kBoolean,    &SqlValueTypes::kJsonObject,
                                           &SqlValueTypes::kJsonArray, &SqlValueTypes::kString};

quint8 TypeCode(const QString& type)
{
    for (std::size_t i = 0; i < kTypes.size(); ++i) {
        if (*kTypes[i] == type)
            return static_cast<quint8>(i);
    }
    return static_cast<quint8>(kTypes.size() - 1);
}

template <typename T>
void Put(QByteArray& into, T number)
{
    const T little = qToLittleEndian(number);
    into.append(reinterpret_cast<const char*>(&little), sizeof little);
}

void PutText(QByteArray& into, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    Put<quint32>(into, static_cast<quint32>(utf8.size()));
    into.append(utf8);
}

// Reads what Put and PutText wrote, from at on.
class Reader {
public:
    explicit Reader(const QByteArray& packed) : data(packed.constData()) {}

    template <typename T>
    T Get()
    {
        T little;
        std::memcpy(&little, data + at, sizeof little);
        at += sizeof little;
        return qFromLittleEndian(little);
    }

    QString GetText()
    {
        const auto size = static_cast<qsizetype>(Get<quint32>());
        const QString text = QString::fromUtf8(data + at, size);
        at += size;
        return text;
    }

    qsizetype at = 0;

private:
    const char* data;
};

}  // namespace

void SqlPendingValues::Add(const SqlHistoryValue& value)
{
    auto it = buffers.find(value.tag);
    if (it == buffers.end()) {
        it = buffers.insert(value.tag, {value.tag, value.table, {}, {}, 0});
        bytes += kBufferOverhead;
    }
    Buffer& buffer = *it;
    const qsizetype before = buffer.packed.size();
    const bool newSender = buffer.values == 0 || buffer.sender != value.sender;
    buffer.packed.append(static_cast<char>(TypeCode(value.type) | (newSender ? kSenderFollows : 0)));
    Put<qint64>(buffer.packed, value.timestampMs);
    if (newSender) {
        buffer.sender = value.sender;
        PutText(buffer.packed, value.sender);
    }
    PutText(buffer.packed, value.value);
    ++buffer.values;
    ++values;
    bytes += buffer.packed.size() - before;
}

void SqlPendingValues::Merge(SqlPendingValues&& other)
{
    for (Buffer& buffer : other.buffers)
        Insert(std::move(buffer));
    other.Clear();
}

void SqlPendingValues::Insert(Buffer&& buffer)
{
    values += buffer.values;
    bytes += buffer.packed.size();
    const auto it = buffers.find(buffer.tag);
    if (it == buffers.end()) {
        bytes += kBufferOverhead;
        buffers.insert(buffer.tag, std::move(buffer));
        return;
    }
    // A buffer's first value always carries its sender, so the two read on
    // as one.
    it->packed.append(buffer.packed);
    it->values += buffer.values;
    it->sender = std::move(buffer.sender);
}

SqlPendingValues SqlPendingValues::Take(const std::function<bool(const QString& table)>& ready, qsizetype max_values)
{
    SqlPendingValues taken;
    for (auto it = buffers.begin(); it != buffers.end() && taken.values < max_values;) {
        if (!ready(it->table)) {
            ++it;
            continue;
        }
        values -= it->values;
        bytes -= it->packed.size() + kBufferOverhead;
        taken.Insert(std::move(*it));
        it = buffers.erase(it);
    }
    return taken;
}

QList<SqlHistoryValue> SqlPendingValues::Unpack() const
{
    QList<SqlHistoryValue> values;
    values.reserve(this->values);
    for (const Buffer& buffer : buffers)
        Decode(buffer, values);
    return values;
}

void SqlPendingValues::Clear()
{
    buffers.clear();
    values = 0;
    bytes = 0;
}

qsizetype SqlPendingValues::PackedSize(const SqlHistoryValue& value)
{
    // Type, time, the value's length and its text; a sender that changes
    // costs more, a tag's first value a buffer.
    return 1 + 8 + 4 + value.value.size();
}

void SqlPendingValues::Decode(const Buffer& buffer, QList<SqlHistoryValue>& into)
{
    Reader reader(buffer.packed);
    QString sender;
    for (qsizetype i = 0; i < buffer.values; ++i) {
        const auto head = reader.Get<quint8>();
        const qint64 timestamp = reader.Get<qint64>();
        if (head & kSenderFollows)
            sender = reader.GetText();
        const QString& type = *kTypes[head & kTypeMask];
        QString value = reader.GetText();
        std::optional<double> number = SqlValueTypes::IsNumeric(type) ? SqlValueTypes::ParseNumber(value) : std::nullopt;
        into.append({buffer.tag, buffer.table, sender, timestamp, std::move(value), type, number});
    }
}

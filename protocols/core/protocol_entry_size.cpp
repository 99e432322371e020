#include "protocol_entry_size.h"

#include "protocol_if.h"
#include "protocol_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <initializer_list>
#include <numeric>

namespace {

// A string as the JSON writer quotes and escapes it: control characters,
// quotes and backslashes escaped, the rest in UTF-8, and a surrogate without
// its partner as \uXXXX.
qint64 TextBytes(QStringView text)
{
    qint64 bytes = 2;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x20)
            bytes += u == '\b' || u == '\f' || u == '\n' || u == '\r' || u == '\t' ? 2 : 6;
        else if (u < 0x80)
            bytes += u == '"' || u == '\\' ? 2 : 1;
        else if (u < 0x800)
            bytes += 2;
        else if (!QChar::isSurrogate(u))
            bytes += 3;
        else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            bytes += 4, ++i;
        else
            bytes += 6;
    }
    return bytes;
}

qint64 IntegerBytes(qint64 value)
{
    char digits[24];
    return std::to_chars(digits, digits + sizeof digits, value).ptr - digits;
}

// "key":value
qint64 MemberBytes(QStringView key, qint64 valueBytes)
{
    return TextBytes(key) + 1 + valueBytes;
}

// Brackets around members or elements and the commas between them.
qint64 ContainerBytes(qint64 contentBytes, qsizetype count)
{
    return 2 + contentBytes + (count > 0 ? count - 1 : 0);
}

qint64 ValueBytes(const QVariant& value);

qint64 SettingsBytes(const QVariantMap& settings, const QString& skipped = {})
{
    qint64 content = 0;
    qsizetype count = 0;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        if (skipped.isEmpty() || it.key() != skipped) {
            content += MemberBytes(it.key(), ValueBytes(it.value()));
            ++count;
        }
    }
    return ContainerBytes(content, count);
}

qint64 ValueBytes(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return TextBytes(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? 4 : 5;
    case QMetaType::Int:
        return IntegerBytes(value.toInt());
    case QMetaType::UInt:
        return IntegerBytes(value.toUInt());
    case QMetaType::LongLong:
        return IntegerBytes(value.toLongLong());
    case QMetaType::QVariantMap:
        return SettingsBytes(value.toMap());
    case QMetaType::QVariantList: {
        const QVariantList elements = value.toList();
        qint64 content = 0;
        for (const QVariant& element : elements)
            content += ValueBytes(element);
        return ContainerBytes(content, elements.size());
    }
    default:
        // Written inside an array, whose brackets are not the value's.
        return QJsonDocument(QJsonArray{ProtocolJson::Setting(value)}).toJson(QJsonDocument::Compact).size() - 2;
    }
}

// An object of these members, each "key":value.
qint64 ObjectBytes(std::initializer_list<qint64> members)
{
    return ContainerBytes(std::accumulate(members.begin(), members.end(), qint64(0)), members.size());
}

qint64 LinkBytes(const ProtocolTagLink& link)
{
    return ObjectBytes({MemberBytes(u"DestinationProtocol", TextBytes(link.destinationProtocol)),
                        MemberBytes(u"DestinationTag", TextBytes(link.destinationTag)),
                        MemberBytes(u"ScriptConfig", SettingsBytes(link.scriptConfig))});
}

qint64 TagBytes(const ProtocolTag& tag)
{
    qint64 links = 0;
    for (const ProtocolTagLink& link : tag.links)
        links += LinkBytes(link);
    return ObjectBytes({MemberBytes(u"CustomData", SettingsBytes(tag.customData)),
                        MemberBytes(u"Links", ContainerBytes(links, tag.links.size())),
                        MemberBytes(u"Name", TextBytes(tag.name))});
}

qint64 EntryBytes(const ProtocolData& data)
{
    qint64 tags = 0;
    for (const ProtocolTag& tag : data.tags)
        tags += TagBytes(tag);
    return ObjectBytes({MemberBytes(u"CustomData", SettingsBytes(data.customData, ProtocolJson::kIdSetting)),
                        MemberBytes(u"Icon", TextBytes(data.icon)),
                        MemberBytes(u"Id", TextBytes(data.customData.value(ProtocolJson::kIdSetting).toString())),
                        MemberBytes(u"Tags", ContainerBytes(tags, data.tags.size())),
                        MemberBytes(u"Type", TextBytes(ProtocolIf::GetStringTypeFromProtocolType(data.type)))});
}

}  // namespace

qint64 CompactEntriesBytes(const QList<ProtocolData>& protocols)
{
    qint64 content = 0;
    for (const ProtocolData& data : protocols)
        content += CompactMemberBytes(data);
    return ContainerBytes(content, protocols.size());
}

qint64 CompactMemberBytes(const ProtocolData& data)
{
    return MemberBytes(data.name, EntryBytes(data));
}

#include "models/tags_links_rules.h"

#include <QCoreApplication>

#include <algorithm>

namespace TagsLinks {

namespace {

const QString kSeparator = QStringLiteral("::");
// A tag name travels in every link key and every list row; longer names are
// typing accidents, not names.
constexpr qsizetype kMaxTagNameLength = 128;

QString Tr(const char* text)
{
    return QCoreApplication::translate("TagsLinks", text);
}

bool SameLink(const ProtocolTagLink& left, const ProtocolTagLink& right)
{
    return left.linkName == right.linkName && left.destinationProtocol == right.destinationProtocol
           && left.destinationTag == right.destinationTag && left.scriptConfig == right.scriptConfig;
}

bool SameLinks(const QMap<QString, ProtocolTagLink>& left, const QMap<QString, ProtocolTagLink>& right)
{
    if (left.size() != right.size())
        return false;
    for (auto l = left.cbegin(), r = right.cbegin(); l != left.cend(); ++l, ++r) {
        if (l.key() != r.key() || !SameLink(*l, *r))
            return false;
    }
    return true;
}

// The user's change of one tag (from opened to edited) made to the tag as it
// is now: its settings when the user changed them, and each link the user
// added, changed or removed; links others made to it meanwhile stay.
ProtocolTag MergeTag(const ProtocolTag& current, const ProtocolTag& opened, const ProtocolTag& edited)
{
    ProtocolTag merged = current;
    if (edited.customData != opened.customData)
        merged.customData = edited.customData;
    for (auto it = opened.links.cbegin(); it != opened.links.cend(); ++it) {
        if (!edited.links.contains(it.key()))
            merged.links.remove(it.key());
    }
    for (auto it = edited.links.cbegin(); it != edited.links.cend(); ++it) {
        const auto before = opened.links.constFind(it.key());
        if (before == opened.links.cend() || !SameLink(*before, *it))
            merged.links.insert(it.key(), *it);
    }
    return merged;
}

}  // namespace

bool CarriesTags(ProtocolType type)
{
    return type != ProtocolType::Unknown && type != ProtocolType::MqttBroker;
}

QStringList UniqueSorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

ProtocolTagLink MakeLink(const QString& protocol, const QString& tag, const QVariantMap& script_config)
{
    return {ProtocolTagLink::MakeLinkName(protocol, tag), protocol, tag, script_config};
}

QString BuildKey(const QString& source_tag, const QString& destination_protocol, const QString& destination_tag)
{
    return source_tag + kSeparator + destination_protocol + kSeparator + destination_tag;
}

bool ParseKey(const QString& key, QString& source_tag, QString& destination_protocol, QString& destination_tag)
{
    const QStringList parts = key.split(kSeparator);
    if (parts.size() < 3)
        return false;
    source_tag = parts.at(0);
    destination_protocol = parts.at(1);
    destination_tag = parts.mid(2).join(kSeparator);
    return !source_tag.isEmpty() && !destination_protocol.isEmpty() && !destination_tag.isEmpty();
}

void SplitTarget(const QString& target, QString& protocol, QString& tag)
{
    const qsizetype split = target.indexOf(kSeparator);
    protocol = target.left(split);
    tag = split < 0 ? QString() : target.mid(split + kSeparator.size());
}

QString TagNameError(const QString& name)
{
    if (name.size() > kMaxTagNameLength)
        return Tr("Tag names cannot be longer than 128 characters.");
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return Tr("Tag names cannot contain control characters.");
    }
    if (name.contains(kSeparator))
        return Tr("Tag names cannot contain '::'.");
    return {};
}

QString LinkNameError(const QString& source_tag, const QString& destination_protocol)
{
    for (const QString& name : {source_tag, destination_protocol}) {
        if (name.contains(kSeparator))
            return Tr("This link cannot be stored because '%1' contains '::'.").arg(name);
    }
    return {};
}

QString LinkRowsNameError(const QString& sender_protocol, const QString& sender_tag, const QVariantList& rows)
{
    for (const QVariant& item : rows) {
        const QVariantMap row = item.toMap();
        const QString protocol = row.value(QStringLiteral("protocol")).toString().trimmed();
        const QString tag = row.value(QStringLiteral("tag")).toString().trimmed();
        if (protocol.isEmpty() || tag.isEmpty())
            continue;
        QString error = LinkNameError(sender_tag, protocol);
        if (error.isEmpty() && row.value(QStringLiteral("bidirectional")).toBool())
            error = LinkNameError(tag, sender_protocol);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

bool SameTags(const QMap<QString, ProtocolTag>& left, const QMap<QString, ProtocolTag>& right)
{
    if (left.size() != right.size())
        return false;
    for (auto l = left.cbegin(), r = right.cbegin(); l != left.cend(); ++l, ++r) {
        if (l.key() != r.key() || !SameTag(*l, *r))
            return false;
    }
    return true;
}

bool SameTag(const ProtocolTag& left, const ProtocolTag& right)
{
    return left.name == right.name && left.customData == right.customData && SameLinks(left.links, right.links);
}

ProtocolData MergeEdits(const ProtocolData& current, const ProtocolData& opened, const ProtocolData& edited)
{
    ProtocolData merged = current;
    for (auto it = edited.customData.cbegin(); it != edited.customData.cend(); ++it) {
        if (opened.customData.value(it.key()) != *it)
            merged.customData.insert(it.key(), *it);
    }
    for (auto it = opened.customData.cbegin(); it != opened.customData.cend(); ++it) {
        if (!edited.customData.contains(it.key()))
            merged.customData.remove(it.key());
    }
    for (auto it = opened.tags.cbegin(); it != opened.tags.cend(); ++it) {
        if (!edited.tags.contains(it.key()))
            merged.tags.remove(it.key());
    }
    for (auto it = edited.tags.cbegin(); it != edited.tags.cend(); ++it) {
        const auto before = opened.tags.constFind(it.key());
        if (before != opened.tags.cend() && SameTag(*before, *it))
            continue;
        const auto now = current.tags.constFind(it.key());
        merged.tags.insert(it.key(), before != opened.tags.cend() && now != current.tags.cend()
                                         ? MergeTag(*now, *before, *it)
                                         : *it);
    }
    return merged;
}

}  // namespace TagsLinks

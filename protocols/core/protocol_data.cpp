#include "protocol_data.h"

QMap<QString, ProtocolTagLink>& ProtocolData::GetTagLinkMap(const QString& tag_name)
{
    const auto it = tags.find(tag_name);
    if (it == tags.end()) {
        // A per-thread empty map that nobody keeps; the caller's writes to it
        // are thrown away by the next such call.
        static thread_local QMap<QString, ProtocolTagLink> scratch;
        scratch.clear();
        return scratch;
    }
    return it->links;
}

bool ProtocolData::AddNewTagLinkToLinkList(QString tag_name, ProtocolTagLink link)
{
    const auto it = tags.find(tag_name);
    if (it == tags.end() || it->links.contains(link.linkName))
        return false;
    it->links.insert(link.linkName, link);
    return true;
}

bool ProtocolData::CheckIfProtocolLinkAlreadyExistsOnTag(const QString& tag_name, const ProtocolTagLink& link) const
{
    const auto it = tags.constFind(tag_name);
    return it != tags.constEnd() && it->links.contains(link.linkName);
}

bool ProtocolData::RemoveTagLinkFromLinkList(QString tag_name, ProtocolTagLink link)
{
    const auto it = tags.find(tag_name);
    if (it == tags.end())
        return false;
    return it->links.remove(link.linkName) > 0;
}

bool ProtocolData::ReplaceTagLineData(const QString& tag_name, const ProtocolTagLink& old_link,
                                      const ProtocolTagLink& new_link)
{
    const auto tag = tags.find(tag_name);
    if (tag == tags.end())
        return false;
    const auto stored = tag->links.find(old_link.linkName);
    if (stored == tag->links.end())
        return false;
    if (stored->linkName != old_link.linkName || stored->destinationProtocol != old_link.destinationProtocol
        || stored->destinationTag != old_link.destinationTag || stored->scriptConfig != old_link.scriptConfig)
        return false;
    if (new_link.linkName == old_link.linkName) {
        *stored = new_link;
    } else {
        tag->links.erase(stored);
        tag->links.insert(new_link.linkName, new_link);
    }
    return true;
}

QList<QString> ProtocolData::GetNameListOfTags() const
{
    return tags.keys();
}

bool ProtocolData::CheckTagNameExistInTagsList(const QString& tag_name) const
{
    return tags.contains(tag_name);
}

bool ProtocolData::RemoveTagFromListByName(QString tag_name)
{
    return tags.remove(tag_name) > 0;
}

ProtocolTag ProtocolData::GetTagByName(QString tag_name) const
{
    return tags.value(tag_name);
}

void ProtocolData::AddNewTag(const ProtocolTag& tag)
{
    tags.insert(tag.name, tag);
}

void ProtocolData::SetCustomProtocolData(const QString& key, const QVariant& value)
{
    // Writing a setting back as it is leaves the settings shared with the
    // data they were copied from, which is how their JSON is known unchanged.
    const auto current = customData.constFind(key);
    if (current != customData.constEnd() && current->metaType() == value.metaType() && *current == value)
        return;
    customData.insert(key, value);
}

void ProtocolData::SetMissingCustomProtocolData(const QMap<QString, QVariant>& defaults)
{
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
        if (!customData.contains(it.key()))
            customData.insert(it.key(), it.value());
    }
}

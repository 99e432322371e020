#include "models/tags_links_model.h"

#include "protocol_if.h"
#include "models/tags_links_rules.h"

#include <QCoreApplication>

namespace {

QString TrLinksModel(const char* text)
{
    return QCoreApplication::translate("TagsLinkModel", text);
}

}  // namespace

QString TagsLinkModel::buildKey(const QString& source_tag, const QString& destination_protocol,
                                const QString& destination_tag)
{
    return TagsLinks::BuildKey(source_tag, destination_protocol, destination_tag);
}

bool TagsLinkModel::parseKey(const QString& key, QString& source_tag, QString& destination_protocol,
                             QString& destination_tag)
{
    return TagsLinks::ParseKey(key, source_tag, destination_protocol, destination_tag);
}

void TagsLinkModel::clear()
{
    protocolNames.clear();
    loadedProtocols.clear();
    originalSnapshots.clear();
    workingSnapshots.clear();
}

void TagsLinkModel::initialize(const QStringList& protocol_names)
{
    protocolNames = TagsLinks::UniqueSorted(protocol_names);
}

void TagsLinkModel::setLoadedProtocolData(const QString& name, const ProtocolSnapshot& snapshot)
{
    if (!hasProtocol(name))
        return;
    ProtocolSnapshot loaded = snapshot;
    loaded.name = name;
    loaded.tags = TagsLinks::UniqueSorted(loaded.tags);
    for (const QString& tag : loaded.tags) {
        if (!loaded.tagConfigs.contains(tag))
            loaded.tagConfigs.insert(tag, {});
    }
    loaded.renamedTags.clear();
    loadedProtocols.insert(name);
    originalSnapshots.insert(name, loaded);
    workingSnapshots.insert(name, loaded);
}

const TagsLinkModel::ProtocolSnapshot* TagsLinkModel::Working(const QString& protocol) const
{
    const auto it = workingSnapshots.constFind(protocol);
    return it == workingSnapshots.cend() ? nullptr : &*it;
}

QStringList TagsLinkModel::tagsForProtocol(const QString& protocol) const
{
    const ProtocolSnapshot* snapshot = Working(protocol);
    return snapshot ? TagsLinks::UniqueSorted(snapshot->tags) : QStringList();
}

bool TagsLinkModel::hasTag(const QString& protocol, const QString& tag) const
{
    const ProtocolSnapshot* snapshot = Working(protocol);
    return snapshot && snapshot->tags.contains(tag);
}

QString TagsLinkModel::protocolType(const QString& protocol) const
{
    const ProtocolSnapshot* snapshot = Working(protocol);
    return snapshot ? snapshot->type : QString();
}

QVariantMap TagsLinkModel::protocolCustomData(const QString& protocol) const
{
    const ProtocolSnapshot* snapshot = Working(protocol);
    return snapshot ? snapshot->customData : QVariantMap();
}

QVariantMap TagsLinkModel::tagConfig(const QString& protocol, const QString& tag) const
{
    const ProtocolSnapshot* snapshot = Working(protocol);
    return snapshot ? snapshot->tagConfigs.value(tag) : QVariantMap();
}

QString TagsLinkModel::MqttDashboardEnabledProtocol() const
{
    for (const ProtocolSnapshot& snapshot : workingSnapshots) {
        if (Protocols::NormalizeProtocolTypeName(snapshot.type) == QLatin1String("MQTT")
            && snapshot.customData.value(QStringLiteral("MqttDashboardEnabled")).toBool())
            return snapshot.name;
    }
    return {};
}

bool TagsLinkModel::hasForwardLink(const QString& source_protocol, const QString& source_tag,
                                   const QString& destination_protocol, const QString& destination_tag) const
{
    const ProtocolSnapshot* snapshot = Working(source_protocol);
    return snapshot && snapshot->forwardLinks.contains(buildKey(source_tag, destination_protocol, destination_tag));
}

ProtocolTagLink TagsLinkModel::forwardLink(const QString& source_protocol, const QString& source_tag,
                                           const QString& destination_protocol, const QString& destination_tag) const
{
    const ProtocolSnapshot* snapshot = Working(source_protocol);
    return snapshot ? snapshot->forwardLinks.value(buildKey(source_tag, destination_protocol, destination_tag))
                    : ProtocolTagLink();
}

QMap<QString, QList<ProtocolTagLink>> TagsLinkModel::forwardLinksBySourceTag(const QString& protocol) const
{
    QMap<QString, QList<ProtocolTagLink>> grouped;
    const ProtocolSnapshot* snapshot = Working(protocol);
    if (!snapshot)
        return grouped;
    for (auto it = snapshot->forwardLinks.cbegin(); it != snapshot->forwardLinks.cend(); ++it) {
        QString source, destinationProtocol, destinationTag;
        if (parseKey(it.key(), source, destinationProtocol, destinationTag))
            grouped[source].append(*it);
    }
    return grouped;
}

bool TagsLinkModel::SetProtocolCustomValue(const QString& protocol, const QString& key, const QVariant& value)
{
    if (!isLoaded(protocol) || key.isEmpty())
        return false;
    workingSnapshots[protocol].customData.insert(key, value);
    return true;
}

bool TagsLinkModel::addTag(const QString& protocol, const QString& tag)
{
    if (!isLoaded(protocol) || tag.isEmpty() || hasTag(protocol, tag) || !TagsLinks::TagNameError(tag).isEmpty())
        return false;
    ProtocolSnapshot& snapshot = workingSnapshots[protocol];
    snapshot.tags = TagsLinks::UniqueSorted(snapshot.tags << tag);
    snapshot.tagConfigs.insert(tag, {});
    return true;
}

bool TagsLinkModel::upsertTag(const QString& protocol, const QString& original_tag, const QString& tag_name,
                              const QVariantMap& custom_data, QString& error)
{
    if (!isLoaded(protocol)) {
        error = TrLinksModel("Protocol is not loaded.");
        return false;
    }
    if (tag_name.isEmpty()) {
        error = TrLinksModel("Tag name is required.");
        return false;
    }
    if (!original_tag.isEmpty() && !hasTag(protocol, original_tag)) {
        error = TrLinksModel("Selected tag does not exist.");
        return false;
    }
    const bool newName = original_tag != tag_name;
    if (newName && hasTag(protocol, tag_name)) {
        error = TrLinksModel("Tag name already exists.");
        return false;
    }
    if (newName) {
        error = TagsLinks::TagNameError(tag_name);
        if (!error.isEmpty())
            return false;
    }

    ProtocolSnapshot& snapshot = workingSnapshots[protocol];
    if (original_tag.isEmpty())
        snapshot.tags = TagsLinks::UniqueSorted(snapshot.tags << tag_name);
    else if (newName)
        RenameTag(snapshot, original_tag, tag_name);
    snapshot.tagConfigs.insert(tag_name, custom_data);
    return true;
}

void TagsLinkModel::RenameTag(ProtocolSnapshot& snapshot, const QString& from, const QString& to)
{
    const QString protocol = snapshot.name;
    snapshot.tags.removeAll(from);
    snapshot.tags = TagsLinks::UniqueSorted(snapshot.tags << to);
    snapshot.tagConfigs.remove(from);

    QMap<QString, ProtocolTagLink> outgoing;
    for (auto it = snapshot.forwardLinks.begin(); it != snapshot.forwardLinks.end();) {
        QString source, destinationProtocol, destinationTag;
        if (parseKey(it.key(), source, destinationProtocol, destinationTag) && source == from) {
            outgoing.insert(buildKey(to, destinationProtocol, destinationTag), *it);
            it = snapshot.forwardLinks.erase(it);
        } else {
            ++it;
        }
    }
    snapshot.forwardLinks.insert(outgoing);

    for (ProtocolSnapshot& other : workingSnapshots) {
        QMap<QString, ProtocolTagLink> repointed;
        for (auto it = other.forwardLinks.begin(); it != other.forwardLinks.end();) {
            QString source, destinationProtocol, destinationTag;
            if (parseKey(it.key(), source, destinationProtocol, destinationTag) && destinationProtocol == protocol
                && destinationTag == from) {
                repointed.insert(buildKey(source, protocol, to), TagsLinks::MakeLink(protocol, to, it->scriptConfig));
                it = other.forwardLinks.erase(it);
            } else {
                ++it;
            }
        }
        other.forwardLinks.insert(repointed);
    }

    // The record follows the tags that were loaded, by their loaded name.
    // A tag that now carries a loaded name it did not load with (created
    // after the loaded one was renamed away, or renamed onto a removed
    // one's name) is not that tag, and renaming it must not overwrite the
    // loaded tag's entry.
    QMap<QString, QString>& renamed = snapshot.renamedTags;
    const bool isLoadedTag = originalSnapshots.value(protocol).tags.contains(from) && !renamed.contains(from)
                             && !renamed.values().contains(from);
    if (isLoadedTag)
        renamed.insert(from, to);
    for (auto it = renamed.begin(); it != renamed.end();) {
        if (it.value() == from)
            it.value() = to;
        it = it.value() == it.key() ? renamed.erase(it) : std::next(it);
    }
}

bool TagsLinkModel::removeTag(const QString& protocol, const QString& tag)
{
    if (!isLoaded(protocol) || tag.isEmpty() || !hasTag(protocol, tag))
        return false;
    ProtocolSnapshot& snapshot = workingSnapshots[protocol];
    snapshot.tags.removeAll(tag);
    snapshot.tagConfigs.remove(tag);
    snapshot.renamedTags.removeIf([&tag](const auto& entry) { return entry.value() == tag; });
    snapshot.forwardLinks.removeIf([&tag](const auto& entry) {
        QString source, destinationProtocol, destinationTag;
        return parseKey(entry.key(), source, destinationProtocol, destinationTag) && source == tag;
    });
    removeIncomingLinksTo(protocol, tag);
    return true;
}

void TagsLinkModel::removeIncomingLinksTo(const QString& protocol, const QString& tag)
{
    for (ProtocolSnapshot& snapshot : workingSnapshots) {
        snapshot.forwardLinks.removeIf([&](const auto& entry) {
            QString source, destinationProtocol, destinationTag;
            return parseKey(entry.key(), source, destinationProtocol, destinationTag)
                   && destinationProtocol == protocol && destinationTag == tag;
        });
    }
}

bool TagsLinkModel::LinkEndsExist(const QString& source_protocol, const QString& source_tag,
                                  const QString& destination_protocol, const QString& destination_tag) const
{
    return hasTag(source_protocol, source_tag) && hasTag(destination_protocol, destination_tag);
}

bool TagsLinkModel::setLink(const QString& source_protocol, const QString& source_tag,
                            const QString& destination_protocol, const QString& destination_tag, bool linked)
{
    if (!LinkEndsExist(source_protocol, source_tag, destination_protocol, destination_tag)
        || (source_protocol == destination_protocol && source_tag == destination_tag))
        return false;
    QMap<QString, ProtocolTagLink>& links = workingSnapshots[source_protocol].forwardLinks;
    const QString key = buildKey(source_tag, destination_protocol, destination_tag);
    if (!linked) {
        links.remove(key);
        return true;
    }
    if (!TagsLinks::LinkNameError(source_tag, destination_protocol).isEmpty())
        return false;
    if (!links.contains(key))
        links.insert(key, TagsLinks::MakeLink(destination_protocol, destination_tag));
    return true;
}

bool TagsLinkModel::setBidirectional(const QString& source_protocol, const QString& source_tag,
                                     const QString& destination_protocol, const QString& destination_tag,
                                     bool bidirectional)
{
    if (bidirectional && !TagsLinks::LinkNameError(destination_tag, source_protocol).isEmpty())
        return false;
    if (!setLink(source_protocol, source_tag, destination_protocol, destination_tag, true))
        return false;
    QMap<QString, ProtocolTagLink>& links = workingSnapshots[destination_protocol].forwardLinks;
    const QString reverse = buildKey(destination_tag, source_protocol, source_tag);
    if (bidirectional)
        links.insert(reverse, TagsLinks::MakeLink(source_protocol, source_tag, links.value(reverse).scriptConfig));
    else
        links.remove(reverse);
    return true;
}

bool TagsLinkModel::setForwardLinkScriptConfig(const QString& source_protocol, const QString& source_tag,
                                               const QString& destination_protocol, const QString& destination_tag,
                                               const QVariantMap& script_config)
{
    if (!LinkEndsExist(source_protocol, source_tag, destination_protocol, destination_tag))
        return false;
    const auto link = workingSnapshots[source_protocol].forwardLinks.find(
        buildKey(source_tag, destination_protocol, destination_tag));
    if (link == workingSnapshots[source_protocol].forwardLinks.end())
        return false;
    link->scriptConfig = script_config;
    return true;
}

QVariantList TagsLinkModel::buildCommitPayload() const
{
    QVariantList payload;
    for (auto it = workingSnapshots.cbegin(); it != workingSnapshots.cend(); ++it)
        payload.append(BuildPayloadElement(originalSnapshots.value(it.key()), *it));
    return payload;
}

QVariantMap TagsLinkModel::BuildPayloadElement(const ProtocolSnapshot& original, const ProtocolSnapshot& working)
{
    QVariantList renamed;
    for (auto it = working.renamedTags.cbegin(); it != working.renamedTags.cend(); ++it)
        renamed.append(QVariantMap{{QStringLiteral("from"), it.key()}, {QStringLiteral("to"), it.value()}});
    QVariantList tagConfigs;
    for (const QString& tag : working.tags) {
        tagConfigs.append(QVariantMap{{QStringLiteral("tag"), tag},
                                      {QStringLiteral("customData"), working.tagConfigs.value(tag)}});
    }
    QVariantList links;
    for (auto it = working.forwardLinks.cbegin(); it != working.forwardLinks.cend(); ++it) {
        QString source, destinationProtocol, destinationTag;
        if (!parseKey(it.key(), source, destinationProtocol, destinationTag))
            continue;
        links.append(QVariantMap{{QStringLiteral("srcTag"), source},
                                 {QStringLiteral("dstProtocol"), destinationProtocol},
                                 {QStringLiteral("dstTag"), destinationTag},
                                 {QStringLiteral("scriptConfig"), it->scriptConfig}});
    }
    return {{QStringLiteral("protocol"), working.name},
            {QStringLiteral("originalProtocolCustomData"), original.customData},
            {QStringLiteral("workingProtocolCustomData"), working.customData},
            {QStringLiteral("originalTags"), original.tags},
            {QStringLiteral("workingTags"), working.tags},
            {QStringLiteral("renamedTags"), renamed},
            {QStringLiteral("workingTagConfigs"), tagConfigs},
            {QStringLiteral("workingLinks"), links}};
}

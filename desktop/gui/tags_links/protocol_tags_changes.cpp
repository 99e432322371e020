// Tags and links changed one call at a time: the link editor's data and
// save, and a protocol's tags added, removed and given scripts. While a
// staged session is active, tag and link changes go to it instead.
#include "tags_links/protocol_tags_controller.h"

#include "protocol_manager.h"
#include "tags_links/script_form_values.h"
#include "models/tags_links_rules.h"

namespace {

QVariantMap TagRow(const QString& protocol, const QString& tag)
{
    return {{QStringLiteral("protocol"), protocol},
            {QStringLiteral("tag"), tag},
            {QStringLiteral("label"), ProtocolTagLink::MakeLinkName(protocol, tag)}};
}

}  // namespace

QVariantMap ProtocolTagsController::getProtocolLinkEditorData(QString sender_protocol, QString sender_tag)
{
    QVariantMap result{{QStringLiteral("ok"), false}};
    if ((!linkEditSessionActive && !beginProtocolLinkEditSession()) || stagedProtocols.isEmpty()) {
        result.insert(QStringLiteral("error"), tr("No protocols available."));
        return result;
    }
    const QStringList protocols = stagedProtocols.keys();
    const QString senderProtocol = stagedProtocols.contains(sender_protocol) ? sender_protocol : protocols.first();
    const ProtocolLinksStagedData& sender = stagedProtocols[senderProtocol];
    const QString senderTag = sender.tags.contains(sender_tag) ? sender_tag : sender.tags.value(0);

    QVariantList allTags;
    for (const ProtocolLinksStagedData& staged : std::as_const(stagedProtocols)) {
        for (const QString& tag : staged.tags) {
            QVariantMap row = TagRow(staged.protocolName, tag);
            row.insert(QStringLiteral("tagScriptConfig"), QVariantMap());
            row.insert(QStringLiteral("hasTagScript"), false);
            allTags.append(row);
        }
    }
    QVariantList existing;
    for (auto it = sender.links.cbegin(); !senderTag.isEmpty() && it != sender.links.cend(); ++it) {
        QString source, destinationProtocol, destinationTag;
        if (!ParseStagedLinkKey(it.key(), source, destinationProtocol, destinationTag) || source != senderTag)
            continue;
        QVariantMap row = TagRow(destinationProtocol, destinationTag);
        row.insert(QStringLiteral("scriptConfig"), it->scriptConfig);
        row.insert(QStringLiteral("hasScript"), !it->scriptConfig.isEmpty());
        row.insert(QStringLiteral("bidirectional"),
                   stagedProtocols.value(destinationProtocol)
                       .links.contains(BuildStagedLinkKey(destinationTag, senderProtocol, senderTag)));
        existing.append(row);
    }
    result.insert(QStringLiteral("ok"), true);
    result.insert(QStringLiteral("protocols"), protocols);
    result.insert(QStringLiteral("allTags"), allTags);
    result.insert(QStringLiteral("senderProtocol"), senderProtocol);
    result.insert(QStringLiteral("senderTags"), sender.tags);
    result.insert(QStringLiteral("senderTag"), senderTag);
    result.insert(QStringLiteral("existingLinks"), existing);
    return result;
}

bool ProtocolTagsController::EnsureProtocolDataLoaded(const QString& name, QMap<QString, ProtocolData>& loaded) const
{
    if (loaded.contains(name))
        return true;
    ProtocolData data;
    if (!ReadProtocolData(name, data))
        return false;
    if (data.name.isEmpty())
        data.name = name;
    loaded.insert(name, data);
    return true;
}

ProtocolTagsController::LinkSaveRequest ProtocolTagsController::BuildLinkSaveRequest(
    const QVariantList& links, const QString& sender_protocol, const QString& sender_tag,
    const QMap<QString, ProtocolTagLink>& current_links) const
{
    LinkSaveRequest request;
    for (const ProtocolTagLink& link : current_links)
        request.touchedLinks.insert(link.linkName);
    for (const QVariant& item : links) {
        const QVariantMap row = item.toMap();
        ProtocolTagLink link;
        link.destinationProtocol = row.value(QStringLiteral("protocol")).toString().trimmed();
        link.destinationTag = row.value(QStringLiteral("tag")).toString().trimmed();
        if (link.destinationProtocol.isEmpty() || link.destinationTag.isEmpty()
            || (link.destinationProtocol == sender_protocol && link.destinationTag == sender_tag))
            continue;
        link.linkName = ProtocolTagLink::MakeLinkName(link.destinationProtocol, link.destinationTag);
        link.scriptConfig = row.contains(QStringLiteral("scriptConfig"))
                                ? row.value(QStringLiteral("scriptConfig")).toMap()
                                : current_links.value(link.linkName).scriptConfig;
        request.links.insert(link.linkName, link);
        request.touchedLinks.insert(link.linkName);
        if (row.value(QStringLiteral("bidirectional")).toBool())
            request.bidirectionalLinks.insert(link.linkName);
    }
    return request;
}

bool ProtocolTagsController::PersistChangedProtocols(const QSet<QString>& names,
                                                     const QMap<QString, ProtocolData>& loaded, const QString& title)
{
    QList<runtime::ProtocolWrite> writes;
    for (const QString& name : names) {
        if (loaded.contains(name))
            writes.append({name, loaded.value(name), std::nullopt});
    }
    for (runtime::ProtocolWrite& write : writes)
        write.data.changed = true;
    return SaveTagsChange(std::move(writes), title);
}

void ProtocolTagsController::saveProtocolTagLinks(QString sender_protocol, QString sender_tag, QVariantList links)
{
    const QString title = tr("Invalid links configuration");
    if (TagsStillSaving(title))
        return;
    if (linkEditSessionActive) {
        stageSetProtocolTagLinks(sender_protocol, sender_tag, links);
        return;
    }
    if (sender_protocol.isEmpty() || sender_tag.isEmpty()) {
        ShowTagsLinksMessage(title, tr("Sender protocol/tag must be selected."));
        return;
    }
    QMap<QString, ProtocolData> loaded;
    if (!EnsureProtocolDataLoaded(sender_protocol, loaded)) {
        ShowTagsLinksMessage(title, tr("Sender protocol does not exist."));
        return;
    }
    ProtocolData& sender = loaded[sender_protocol];
    if (!sender.tags.contains(sender_tag)) {
        ShowTagsLinksMessage(title, tr("Sender tag does not exist."));
        return;
    }
    const QString nameError = TagsLinks::LinkRowsNameError(sender_protocol, sender_tag, links);
    if (!nameError.isEmpty()) {
        ShowTagsLinksMessage(title, nameError);
        return;
    }
    const LinkSaveRequest request = BuildLinkSaveRequest(links, sender_protocol, sender_tag,
                                                         sender.tags[sender_tag].links);
    sender.tags[sender_tag].links = request.links;
    QSet<QString> changed{sender_protocol};
    const QString reverseName = ProtocolTagLink::MakeLinkName(sender_protocol, sender_tag);
    for (const QString& target : request.touchedLinks) {
        QString destinationProtocol, destinationTag;
        TagsLinks::SplitTarget(target, destinationProtocol, destinationTag);
        if (destinationProtocol.isEmpty() || destinationTag.isEmpty()
            || !EnsureProtocolDataLoaded(destinationProtocol, loaded)
            || !loaded[destinationProtocol].tags.contains(destinationTag))
            continue;
        QMap<QString, ProtocolTagLink>& back = loaded[destinationProtocol].tags[destinationTag].links;
        if (request.bidirectionalLinks.contains(target)) {
            ProtocolTagLink link;
            link.destinationProtocol = sender_protocol;
            link.destinationTag = sender_tag;
            link.linkName = reverseName;
            link.scriptConfig = back.value(reverseName).scriptConfig;
            back.insert(reverseName, link);
        } else if (!request.links.contains(target) || back.remove(reverseName) == 0) {
            continue;
        }
        changed.insert(destinationProtocol);
    }
    PersistChangedProtocols(changed, loaded, title);
}

bool ProtocolTagsController::addProtocolTag(QString protocol_name, QString tag_name)
{
    const QString title = tr("Invalid tag configuration");
    if (TagsStillSaving(title))
        return false;
    if (linkEditSessionActive)
        return stageAddProtocolTag(protocol_name, tag_name);
    const QString protocol = protocol_name.trimmed();
    const QString tag = tag_name.trimmed();
    ProtocolData data;
    QString error;
    if (protocol.isEmpty() || tag.isEmpty())
        error = tr("Protocol name and tag name are required.");
    else if (!ReadProtocolData(protocol, data))
        error = tr("Protocol does not exist.");
    else if (!TagsLinks::CarriesTags(data.type))
        error = tr("This protocol does not support tags or links.");
    else if (data.tags.contains(tag))
        error = tr("Tag already exists in this protocol.");
    else
        error = TagsLinks::TagNameError(tag);
    if (!error.isEmpty()) {
        ShowTagsLinksMessage(title, error);
        return false;
    }
    ProtocolTag added;
    added.name = tag;
    data.tags.insert(tag, added);
    data.changed = true;
    return SaveTagsChange({{protocol, std::move(data), std::nullopt}}, title);
}

bool ProtocolTagsController::ResolveTagForRemoval(const ProtocolData& data, const QString& requested,
                                                  QString& resolved) const
{
    if (data.tags.isEmpty())
        return false;
    resolved = requested.trimmed();
    if (resolved.isEmpty() || !data.tags.contains(resolved))
        resolved = data.tags.lastKey();
    return true;
}

void ProtocolTagsController::RemoveIncomingLinksForTarget(const QString& target, QMap<QString, ProtocolData>& loaded,
                                                          QSet<QString>& changed) const
{
    const QStringList names = runtime.Protocols()->Instances().keys();
    for (const QString& name : names) {
        if (!EnsureProtocolDataLoaded(name, loaded))
            continue;
        ProtocolData& data = loaded[name];
        bool removed = false;
        for (ProtocolTag& tag : data.tags)
            removed = tag.links.remove(target) > 0 || removed;
        if (removed)
            changed.insert(name);
    }
}

bool ProtocolTagsController::removeProtocolTag(QString protocol, QString tag)
{
    const QString title = tr("Invalid tag configuration");
    if (TagsStillSaving(title))
        return false;
    if (linkEditSessionActive)
        return stageRemoveProtocolTag(protocol, tag);
    const QString name = protocol.trimmed();
    if (name.isEmpty()) {
        ShowTagsLinksMessage(title, tr("Protocol name is required."));
        return false;
    }
    QMap<QString, ProtocolData> loaded;
    if (!EnsureProtocolDataLoaded(name, loaded)) {
        ShowTagsLinksMessage(title, tr("Protocol does not exist."));
        return false;
    }
    QString resolved;
    if (!ResolveTagForRemoval(loaded[name], tag, resolved) || !loaded[name].RemoveTagFromListByName(resolved))
        return false;
    QSet<QString> changed{name};
    RemoveIncomingLinksForTarget(ProtocolTagLink::MakeLinkName(name, resolved), loaded, changed);
    return PersistChangedProtocols(changed, loaded, title);
}

QVariantMap ProtocolTagsController::getProtocolTagScriptConfig(QString protocol_name, QString tag_name)
{
    QVariantMap result{{QStringLiteral("ok"), false}};
    const QString protocol = protocol_name.trimmed();
    const QString tag = tag_name.trimmed();
    ProtocolData data;
    if (protocol.isEmpty() || tag.isEmpty())
        result.insert(QStringLiteral("error"), tr("Protocol and tag are required."));
    else if (!ReadProtocolData(protocol, data))
        result.insert(QStringLiteral("error"), tr("Protocol does not exist."));
    else if (!data.tags.contains(tag))
        result.insert(QStringLiteral("error"), tr("Tag does not exist."));
    else
        result = {{QStringLiteral("ok"), true},
                  {QStringLiteral("scriptConfig"), data.tags[tag].customData.value(QStringLiteral("ScriptConfig")).toMap()}};
    return result;
}

bool ProtocolTagsController::setProtocolTagScriptConfig(QString protocol_name, QString tag_name,
                                                        QVariantMap script_config)
{
    const QString title = tr("Invalid script configuration");
    const QString protocol = protocol_name.trimmed();
    const QString tag = tag_name.trimmed();
    ProtocolData data;
    QString error;
    if (protocol.isEmpty() || tag.isEmpty())
        error = tr("Protocol and tag are required.");
    else if (!ReadProtocolData(protocol, data))
        error = tr("Protocol does not exist.");
    else if (!data.tags.contains(tag))
        error = tr("Tag does not exist.");
    else
        error = ScriptConfigBoundsError(script_config);
    if (!error.isEmpty()) {
        ShowTagsLinksMessage(title, error);
        return false;
    }
    QVariantMap& settings = data.tags[tag].customData;
    if (script_config.isEmpty())
        settings.remove(QStringLiteral("ScriptConfig"));
    else
        settings.insert(QStringLiteral("ScriptConfig"), script_config);
    data.changed = true;
    if (!runtime.Protocols()->SetProtocolData(protocol, data, false)) {
        ShowRefusedChange(title);
        return false;
    }
    return true;
}

// The links editor's side: the protocols it may load, the data it loads,
// and its commit applied onto the configuration as it is now; and the
// writes every tags change goes through.
#include "tags_links/protocol_tags_controller.h"

#include "protocol_if.h"
#include "protocol_manager.h"
#include "models/tags_links_rules.h"

#include <algorithm>

namespace {

QString TrimmedText(const QVariantMap& map, const char* key)
{
    return map.value(QLatin1String(key)).toString().trimmed();
}

}  // namespace

ProtocolTagsController::ProtocolTagsController(runtime::RuntimeFacade& runtime, TagsLinksWindow& window,
                                               QObject* parent)
    : QObject(parent), runtime(runtime), window(window)
{
}

bool ProtocolTagsController::ReadProtocolData(const QString& name, ProtocolData& data) const
{
    const auto instance = runtime.Protocols()->Instances().value(name);
    if (!instance)
        return false;
    data = instance->GetProperties().result();
    return true;
}

QString ProtocolTagsController::BuildStagedLinkKey(const QString& source_tag, const QString& destination_protocol,
                                                   const QString& destination_tag) const
{
    return TagsLinks::BuildKey(source_tag, destination_protocol, destination_tag);
}

bool ProtocolTagsController::ParseStagedLinkKey(const QString& key, QString& source_tag, QString& destination_protocol,
                                                QString& destination_tag) const
{
    return TagsLinks::ParseKey(key, source_tag, destination_protocol, destination_tag);
}

void ProtocolTagsController::ShowTagsLinksMessage(const QString& title, const QString& text)
{
    window.Tell(title, text);
}

void ProtocolTagsController::ShowRefusedChange(const QString& title)
{
    ShowTagsLinksMessage(title, tr("The change was not accepted."));
}

bool ProtocolTagsController::TagsStillSaving(const QString& title)
{
    if (!window.TagsSaveRunning())
        return false;
    ShowTagsLinksMessage(title, tr("The tags are still being saved."));
    return true;
}

bool ProtocolTagsController::SaveTagsChange(QList<runtime::ProtocolWrite> writes, const QString& title,
                                            std::function<void()> accepted)
{
    window.BeginTagsSave();
    QFuture<bool> written = WriteProtocolTags(std::move(writes));
    const auto ended = [this, title, accepted](bool saved) {
        window.EndTagsSave();
        if (!saved)
            ShowRefusedChange(title);
        else if (accepted)
            accepted();
        return saved;
    };
    if (written.isFinished())
        return ended(written.resultCount() > 0 && written.result());
    written.then(this, [this, ended](bool saved) { emit tagsSaved(ended(saved)); });
    return true;
}

QStringList ProtocolTagsController::getProtocolNamesForTagsModel() const
{
    QStringList names;
    const auto& instances = runtime.Protocols()->Instances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        if (TagsLinks::CarriesTags(it.value()->GetProperties().result().type))
            names.append(it.key());
    }
    std::sort(names.begin(), names.end());
    return names;
}

QVariantMap ProtocolTagsController::getProtocolLinksDataForTagsModel(const QString& protocol) const
{
    QVariantMap result{{QStringLiteral("ok"), false}};
    const QString name = protocol.trimmed();
    ProtocolData data;
    if (name.isEmpty()) {
        result.insert(QStringLiteral("error"), tr("Protocol name is required."));
        return result;
    }
    if (!ReadProtocolData(name, data)) {
        result.insert(QStringLiteral("error"), tr("Protocol does not exist."));
        return result;
    }
    if (!TagsLinks::CarriesTags(data.type)) {
        result.insert(QStringLiteral("error"), tr("This protocol does not support tags or links."));
        return result;
    }
    editorCopies.insert(name, data);
    editorRevisions.insert(name, runtime.ProtocolRevision(name));
    QVariantList tagConfigs;
    QVariantList links;
    for (const ProtocolTag& tag : std::as_const(data.tags)) {
        tagConfigs.append(QVariantMap{{QStringLiteral("tag"), tag.name}, {QStringLiteral("customData"), tag.customData}});
        for (const ProtocolTagLink& link : tag.links) {
            if (link.destinationProtocol.isEmpty() || link.destinationTag.isEmpty())
                continue;
            links.append(QVariantMap{{QStringLiteral("srcTag"), tag.name},
                                     {QStringLiteral("dstProtocol"), link.destinationProtocol},
                                     {QStringLiteral("dstTag"), link.destinationTag},
                                     {QStringLiteral("scriptConfig"), link.scriptConfig}});
        }
    }
    result.insert(QStringLiteral("ok"), true);
    result.insert(QStringLiteral("protocolType"), ProtocolIf::GetStringTypeFromProtocolType(data.type));
    result.insert(QStringLiteral("protocolCustomData"), data.customData);
    result.insert(QStringLiteral("tags"), QStringList(data.tags.keys()));
    result.insert(QStringLiteral("tagConfigs"), tagConfigs);
    result.insert(QStringLiteral("links"), links);
    return result;
}

QFuture<bool> ProtocolTagsController::CommitTagsModelChanges(const QVariantList& payload)
{
    if (payload.isEmpty())
        return QtFuture::makeReadyFuture(true);
    QMap<QString, ProtocolData> working = window.ProtocolSnapshot();
    const QMap<QString, ProtocolData> baseline = working;
    QList<LoadedProtocolPayload> parsed;
    QSet<QString> deletedTargets;
    if (!ParseTagsModelPayload(payload, working, parsed, deletedTargets))
        return QtFuture::makeReadyFuture(false);
    if (parsed.isEmpty())
        return QtFuture::makeReadyFuture(true);
    for (const LoadedProtocolPayload& element : std::as_const(parsed)) {
        ProtocolData& data = working[element.protocolName];
        const auto opened = editorCopies.constFind(element.protocolName);
        if (opened == editorCopies.cend()) {
            ApplyLoadedPayloadToProtocolData(element, data);
            continue;
        }
        ProtocolData edited = *opened;
        ApplyLoadedPayloadToProtocolData(element, edited);
        data = TagsLinks::MergeEdits(data, *opened, edited);
    }
    ApplyRenamedTagTargets(parsed, working);
    RemoveLinksToDeletedTargets(deletedTargets, working);
    for (const LoadedProtocolPayload& element : std::as_const(parsed)) {
        const QString gone = LinkAddedToWhatIsGone(element, working);
        if (!gone.isEmpty()) {
            ShowTagsLinksMessage(tr("Invalid links configuration"), gone);
            return QtFuture::makeReadyFuture(false);
        }
    }

    QList<runtime::ProtocolWrite> writes;
    for (auto it = working.cbegin(); it != working.cend(); ++it) {
        const ProtocolData& before = baseline.value(it.key());
        if (TagsLinks::SameTags(it->tags, before.tags) && it->customData == before.customData)
            continue;
        writes.append(window.ChangedFromOpened(it.key(), *it, editorRevisions));
    }
    return WriteProtocolTags(std::move(writes));
}

bool ProtocolTagsController::applyTagsModelChanges(const QVariantList& payload)
{
    return window.Settled(CommitTagsModelChanges(payload));
}

QFuture<bool> ProtocolTagsController::WriteProtocolTags(QList<runtime::ProtocolWrite> writes)
{
    QList<QPair<QString, QStringList>> rows;
    for (const runtime::ProtocolWrite& write : std::as_const(writes))
        rows.append({write.name, write.data.tags.keys()});
    QFuture<bool> written = runtime.WriteProtocols(std::move(writes));
    // The rows show the new tags once the runtime took them; a refusal
    // leaves them as they were.
    const auto showRows = [this, rows](bool accepted) {
        for (const auto& [name, tags] : rows) {
            if (accepted)
                window.ShowProtocolTags(name, tags);
        }
        return accepted;
    };
    if (written.isFinished())
        return QtFuture::makeReadyFuture(showRows(written.result()));
    return written.then(this, showRows);
}

bool ProtocolTagsController::ParseTagsModelPayload(const QVariantList& payload,
                                                   const QMap<QString, ProtocolData>& current,
                                                   QList<LoadedProtocolPayload>& parsed, QSet<QString>& deleted_targets)
{
    const QString title = tr("Invalid links configuration");
    for (const QVariant& item : payload) {
        const QVariantMap entry = item.toMap();
        LoadedProtocolPayload element;
        element.protocolName = TrimmedText(entry, "protocol");
        element.originalTags = TagsLinks::UniqueSorted(entry.value(QStringLiteral("originalTags")).toStringList());
        element.workingTags = TagsLinks::UniqueSorted(entry.value(QStringLiteral("workingTags")).toStringList());
        element.hasOriginalProtocolCustomData = entry.contains(QStringLiteral("originalProtocolCustomData"));
        element.originalProtocolCustomData = entry.value(QStringLiteral("originalProtocolCustomData")).toMap();
        element.workingProtocolCustomData = entry.value(QStringLiteral("workingProtocolCustomData")).toMap();
        for (const QVariant& rename : entry.value(QStringLiteral("renamedTags")).toList()) {
            const QString from = TrimmedText(rename.toMap(), "from");
            const QString to = TrimmedText(rename.toMap(), "to");
            if (!from.isEmpty() && !to.isEmpty() && from != to)
                element.renamedTags.insert(from, to);
        }
        for (const QVariant& config : entry.value(QStringLiteral("workingTagConfigs")).toList()) {
            const QString tag = TrimmedText(config.toMap(), "tag");
            if (!tag.isEmpty())
                element.workingTagConfigs.insert(tag, config.toMap().value(QStringLiteral("customData")).toMap());
        }
        QString nameError;
        for (const QVariant& item : entry.value(QStringLiteral("workingLinks")).toList()) {
            const QVariantMap row = item.toMap();
            const QString source = TrimmedText(row, "srcTag");
            ProtocolTagLink link;
            link.destinationProtocol = TrimmedText(row, "dstProtocol");
            link.destinationTag = TrimmedText(row, "dstTag");
            if (source.isEmpty() || link.destinationProtocol.isEmpty() || link.destinationTag.isEmpty())
                continue;
            // Such a link would come back from its key under other names and
            // be moved or dropped by the next rename or removal.
            if (nameError.isEmpty())
                nameError = TagsLinks::LinkNameError(source, link.destinationProtocol);
            link.linkName = ProtocolTagLink::MakeLinkName(link.destinationProtocol, link.destinationTag);
            link.scriptConfig = row.value(QStringLiteral("scriptConfig")).toMap();
            element.workingLinks.insert(BuildStagedLinkKey(source, link.destinationProtocol, link.destinationTag),
                                        link);
        }
        // A protocol the user left alone is not written, so one that someone
        // else removed or renamed meanwhile stands in the way of nothing.
        if (!EditedInEditor(element))
            continue;
        const auto protocol = current.constFind(element.protocolName);
        if (element.protocolName.isEmpty() || protocol == current.cend()) {
            ShowTagsLinksMessage(title, tr("Protocol '%1' does not exist.").arg(element.protocolName));
            return false;
        }
        if (!TagsLinks::CarriesTags(protocol->type)) {
            ShowTagsLinksMessage(title, tr("Protocol '%1' does not support tags or links.").arg(element.protocolName));
            return false;
        }
        if (!nameError.isEmpty()) {
            ShowTagsLinksMessage(title, nameError);
            return false;
        }
        for (const QString& tag : std::as_const(element.originalTags)) {
            if (!element.workingTags.contains(tag))
                deleted_targets.insert(ProtocolTagLink::MakeLinkName(element.protocolName, tag));
        }
        parsed.append(element);
    }
    return true;
}

bool ProtocolTagsController::EditedInEditor(const LoadedProtocolPayload& element) const
{
    const auto opened = editorCopies.constFind(element.protocolName);
    // Not loaded by the editor: nothing tells what the user changed.
    if (opened == editorCopies.cend())
        return true;
    ProtocolData edited = *opened;
    ApplyLoadedPayloadToProtocolData(element, edited);
    return !TagsLinks::SameTags(edited.tags, opened->tags) || edited.customData != opened->customData;
}

QString ProtocolTagsController::LinkAddedToWhatIsGone(const LoadedProtocolPayload& element,
                                                      const QMap<QString, ProtocolData>& protocols) const
{
    const auto opened = editorCopies.constFind(element.protocolName);
    if (opened == editorCopies.cend())
        return {};
    for (auto it = element.workingLinks.cbegin(); it != element.workingLinks.cend(); ++it) {
        QString source, protocol, tag;
        if (!ParseStagedLinkKey(it.key(), source, protocol, tag))
            continue;
        // Links the protocol held when the editor loaded it are not the
        // user's to answer for.
        if (opened->tags.value(source).links.contains(it->linkName))
            continue;
        const auto destination = protocols.constFind(protocol);
        if (destination == protocols.cend())
            return tr("The link from tag '%1' of '%2' to '%3' cannot be saved: protocol '%4' no longer exists. "
                      "Remove the link, or cancel and open the editor again.")
                .arg(source, element.protocolName, it->linkName, protocol);
        if (!destination->tags.contains(tag))
            return tr("The link from tag '%1' of '%2' to '%3' cannot be saved: protocol '%4' no longer has "
                      "the tag '%5'. Remove the link, or cancel and open the editor again.")
                .arg(source, element.protocolName, it->linkName, protocol, tag);
    }
    return {};
}

void ProtocolTagsController::ApplyLoadedPayloadToProtocolData(const LoadedProtocolPayload& payload,
                                                              ProtocolData& data) const
{
    for (auto it = payload.workingProtocolCustomData.cbegin(); it != payload.workingProtocolCustomData.cend(); ++it) {
        if (!payload.hasOriginalProtocolCustomData || payload.originalProtocolCustomData.value(it.key()) != *it)
            data.SetCustomProtocolData(it.key(), *it);
    }
    data.tags.removeIf([&payload](const auto& tag) { return !payload.workingTags.contains(tag.key()); });
    for (const QString& name : payload.workingTags) {
        ProtocolTag tag;
        tag.name = name;
        tag.customData = payload.workingTagConfigs.value(name);
        data.tags.insert(name, tag);
    }
    ApplyStagedLinks(payload.workingLinks, data);
}

void ProtocolTagsController::ApplyRenamedTagTargets(const QList<LoadedProtocolPayload>& payloads,
                                                    QMap<QString, ProtocolData>& protocols) const
{
    for (const LoadedProtocolPayload& payload : payloads) {
        if (payload.renamedTags.isEmpty())
            continue;
        for (ProtocolData& data : protocols) {
            for (ProtocolTag& tag : data.tags) {
                const QStringList keys = tag.links.keys();
                for (const QString& key : keys) {
                    ProtocolTagLink link = tag.links.value(key);
                    const QString renamed = payload.renamedTags.value(link.destinationTag);
                    if (link.destinationProtocol != payload.protocolName || renamed.isEmpty()
                        || renamed == link.destinationTag)
                        continue;
                    tag.links.remove(key);
                    link.destinationTag = renamed;
                    link.linkName = ProtocolTagLink::MakeLinkName(link.destinationProtocol, renamed);
                    tag.links.insert(link.linkName, link);
                }
            }
        }
    }
}

void ProtocolTagsController::RemoveLinksToDeletedTargets(const QSet<QString>& deleted_targets,
                                                         QMap<QString, ProtocolData>& protocols) const
{
    if (deleted_targets.isEmpty())
        return;
    for (ProtocolData& data : protocols) {
        for (ProtocolTag& tag : data.tags)
            tag.links.removeIf([&deleted_targets](const auto& link) { return deleted_targets.contains(link.key()); });
    }
}

void ProtocolTagsController::ApplyStagedLinks(const QMap<QString, ProtocolTagLink>& links, ProtocolData& data) const
{
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QString source, destinationProtocol, destinationTag;
        if (!ParseStagedLinkKey(it.key(), source, destinationProtocol, destinationTag) || !data.tags.contains(source))
            continue;
        ProtocolTagLink link = *it;
        if (link.destinationProtocol.isEmpty())
            link.destinationProtocol = destinationProtocol;
        if (link.destinationTag.isEmpty())
            link.destinationTag = destinationTag;
        link.linkName = ProtocolTagLink::MakeLinkName(link.destinationProtocol, link.destinationTag);
        data.tags[source].links.insert(link.linkName, link);
    }
}

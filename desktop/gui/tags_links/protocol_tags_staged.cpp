// The staged session over tags and links: a copy of every protocol's tag
// names and links that the staging calls change, written back as a whole.
#include "tags_links/protocol_tags_controller.h"

#include "protocol_manager.h"
#include "models/tags_links_rules.h"

void ProtocolTagsController::ClearProtocolLinkEditSession()
{
    linkEditSessionActive = false;
    stagedProtocols.clear();
    stagedAtBegin.clear();
    stagedRevisions.clear();
}

void ProtocolTagsController::cancelProtocolLinkEditSession()
{
    ClearProtocolLinkEditSession();
}

bool ProtocolTagsController::beginProtocolLinkEditSession()
{
    ClearProtocolLinkEditSession();
    const auto& instances = runtime.Protocols()->Instances();
    if (instances.isEmpty())
        return false;
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        const ProtocolData data = it.value()->GetProperties().result();
        if (!TagsLinks::CarriesTags(data.type))
            continue;
        ProtocolLinksStagedData staged;
        staged.protocolName = data.name.isEmpty() ? it.key() : data.name;
        staged.tags = TagsLinks::UniqueSorted(data.tags.keys());
        for (const ProtocolTag& tag : data.tags) {
            for (const ProtocolTagLink& link : tag.links) {
                if (link.destinationProtocol.isEmpty() || link.destinationTag.isEmpty())
                    continue;
                staged.links.insert(BuildStagedLinkKey(tag.name, link.destinationProtocol, link.destinationTag),
                                    TagsLinks::MakeLink(link.destinationProtocol, link.destinationTag, link.scriptConfig));
            }
        }
        stagedProtocols.insert(staged.protocolName, staged);
        stagedRevisions.insert(staged.protocolName, runtime.ProtocolRevision(it.key()));
    }
    stagedAtBegin = stagedProtocols;
    linkEditSessionActive = true;
    return true;
}

bool ProtocolTagsController::stageSetProtocolTagLinks(QString sender_protocol, QString sender_tag, QVariantList links)
{
    const QString senderProtocol = sender_protocol.trimmed();
    const QString senderTag = sender_tag.trimmed();
    if (senderProtocol.isEmpty() || senderTag.isEmpty() || !stagedProtocols.contains(senderProtocol)
        || !stagedProtocols[senderProtocol].tags.contains(senderTag))
        return false;
    if (!TagsLinks::LinkRowsNameError(senderProtocol, senderTag, links).isEmpty())
        return false;

    ProtocolLinksStagedData sender = stagedProtocols.value(senderProtocol);
    const QMap<QString, ProtocolTagLink> oldLinks = sender.links;
    QSet<QString> touched;
    QSet<QString> bidirectional;
    sender.links.removeIf([&](const auto& entry) {
        QString source, destinationProtocol, destinationTag;
        if (!ParseStagedLinkKey(entry.key(), source, destinationProtocol, destinationTag) || source != senderTag)
            return false;
        touched.insert(ProtocolTagLink::MakeLinkName(destinationProtocol, destinationTag));
        return true;
    });
    for (const QVariant& item : links) {
        const QVariantMap row = item.toMap();
        const QString destinationProtocol = row.value(QStringLiteral("protocol")).toString().trimmed();
        const QString destinationTag = row.value(QStringLiteral("tag")).toString().trimmed();
        if (destinationProtocol.isEmpty() || destinationTag.isEmpty()
            || (destinationProtocol == senderProtocol && destinationTag == senderTag)
            || !stagedProtocols.value(destinationProtocol).tags.contains(destinationTag))
            continue;
        const QString key = BuildStagedLinkKey(senderTag, destinationProtocol, destinationTag);
        const QVariantMap script = row.contains(QStringLiteral("scriptConfig"))
                                       ? row.value(QStringLiteral("scriptConfig")).toMap()
                                       : oldLinks.value(key).scriptConfig;
        sender.links.insert(key, TagsLinks::MakeLink(destinationProtocol, destinationTag, script));
        const QString target = ProtocolTagLink::MakeLinkName(destinationProtocol, destinationTag);
        touched.insert(target);
        if (row.value(QStringLiteral("bidirectional")).toBool())
            bidirectional.insert(target);
    }
    stagedProtocols.insert(senderProtocol, sender);

    for (const QString& target : std::as_const(touched)) {
        QString destinationProtocol, destinationTag;
        TagsLinks::SplitTarget(target, destinationProtocol, destinationTag);
        if (!stagedProtocols.contains(destinationProtocol) || destinationTag.isEmpty())
            continue;
        ProtocolLinksStagedData destination = stagedProtocols.value(destinationProtocol);
        const QString reverse = BuildStagedLinkKey(destinationTag, senderProtocol, senderTag);
        const QVariantMap keptScript = destination.links.value(reverse).scriptConfig;
        if (bidirectional.contains(target) && destination.tags.contains(destinationTag))
            destination.links.insert(reverse, TagsLinks::MakeLink(senderProtocol, senderTag, keptScript));
        else if (stagedProtocols.value(senderProtocol)
                     .links.contains(BuildStagedLinkKey(senderTag, destinationProtocol, destinationTag)))
            destination.links.remove(reverse);
        stagedProtocols.insert(destinationProtocol, destination);
    }
    return true;
}

bool ProtocolTagsController::stageAddProtocolTag(QString protocol_name, QString tag_name)
{
    const QString protocol = protocol_name.trimmed();
    const QString tag = tag_name.trimmed();
    if (!linkEditSessionActive || protocol.isEmpty() || tag.isEmpty() || !stagedProtocols.contains(protocol)
        || !TagsLinks::TagNameError(tag).isEmpty())
        return false;
    ProtocolLinksStagedData& staged = stagedProtocols[protocol];
    if (staged.tags.contains(tag))
        return false;
    staged.tags = TagsLinks::UniqueSorted(staged.tags << tag);
    return true;
}

bool ProtocolTagsController::stageRemoveProtocolTag(QString protocol_name, QString tag_name)
{
    const QString protocol = protocol_name.trimmed();
    if (!linkEditSessionActive || protocol.isEmpty() || !stagedProtocols.contains(protocol))
        return false;
    ProtocolLinksStagedData& staged = stagedProtocols[protocol];
    staged.tags = TagsLinks::UniqueSorted(staged.tags);
    if (staged.tags.isEmpty())
        return false;
    QString tag = tag_name.trimmed();
    if (!staged.tags.contains(tag))
        tag = staged.tags.last();
    staged.tags.removeAll(tag);
    for (ProtocolLinksStagedData& entry : stagedProtocols) {
        entry.links.removeIf([&](const auto& link) {
            QString source, destinationProtocol, destinationTag;
            if (!ParseStagedLinkKey(link.key(), source, destinationProtocol, destinationTag))
                return false;
            return (&entry == &staged && source == tag)
                   || (destinationProtocol == protocol && destinationTag == tag);
        });
    }
    return true;
}

void ProtocolTagsController::ApplyStagedLinksToProtocolData(ProtocolData& data,
                                                            const ProtocolLinksStagedData& staged) const
{
    const QStringList tags = TagsLinks::UniqueSorted(staged.tags);
    data.tags.removeIf([&tags](const auto& tag) { return !tags.contains(tag.key()); });
    for (const QString& name : tags) {
        ProtocolTag& tag = data.tags[name];
        tag.name = name;
        tag.links.clear();
    }
    ApplyStagedLinks(staged.links, data);
}

bool ProtocolTagsController::commitProtocolLinkEditSession()
{
    if (!linkEditSessionActive)
        return true;
    const QString title = tr("Invalid links configuration");
    if (TagsStillSaving(title))
        return false;
    const QMap<QString, ProtocolData> baseline = window.ProtocolSnapshot();
    QList<runtime::ProtocolWrite> writes;
    for (auto it = stagedProtocols.cbegin(); it != stagedProtocols.cend(); ++it) {
        // A protocol the session left alone is not written, so one someone
        // else removed or renamed since it began stands in the way of nothing.
        ProtocolData began;
        ApplyStagedLinksToProtocolData(began, stagedAtBegin.value(it.key()));
        ProtocolData staged;
        ApplyStagedLinksToProtocolData(staged, *it);
        if (TagsLinks::SameTags(began.tags, staged.tags))
            continue;
        if (!baseline.contains(it.key())) {
            ShowTagsLinksMessage(title, tr("Protocol '%1' no longer exists.").arg(it.key()));
            return false;
        }
        // Only what the session changed is made to the protocol as it is
        // now: tags and links others changed since it began are kept.
        const ProtocolData current = baseline.value(it.key());
        ProtocolData opened = current;
        ApplyStagedLinksToProtocolData(opened, stagedAtBegin.value(it.key()));
        ProtocolData edited = current;
        ApplyStagedLinksToProtocolData(edited, *it);
        const ProtocolData data = TagsLinks::MergeEdits(current, opened, edited);
        if (!TagsLinks::SameTags(data.tags, current.tags))
            writes.append(window.ChangedFromOpened(it.key(), data, stagedRevisions));
    }
    // A commit is one change: a refusal puts back what was written of it,
    // and the session stays with its staged edits, so the user can commit
    // them again once the runtime takes them.
    return SaveTagsChange(std::move(writes), title, [this] { ClearProtocolLinkEditSession(); });
}

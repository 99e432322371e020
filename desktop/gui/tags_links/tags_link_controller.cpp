// The editing session: opening it over the runtime's protocols, loading
// each protocol once, the six selections, links from the sender tag, tags
// of the tag-management protocol, and the commit on close.
#include "tags_links/tags_link_controller.h"

#include "protocol_if.h"
#include "sparkplug_config.h"
#include "models/tags_links_rules.h"
#include "tags_links/protocol_tags_controller.h"

namespace {

const QString kOk = QStringLiteral("ok");

QString Text(const QVariantMap& map, const char* key)
{
    return map.value(QLatin1String(key)).toString();
}

// The protocol links data the protocols' tags describe, as the model keeps it.
// Rows without a tag name, or links missing one of their three names, are
// not loaded: they could not be shown or committed under a key.
TagsLinkModel::ProtocolSnapshot SnapshotFromLinksData(const QString& protocol, const QVariantMap& data)
{
    TagsLinkModel::ProtocolSnapshot snapshot;
    snapshot.name = protocol;
    snapshot.type = Text(data, "protocolType");
    snapshot.customData = data.value(QStringLiteral("protocolCustomData")).toMap();
    snapshot.tags = data.value(QStringLiteral("tags")).toStringList();
    for (const QVariant& item : data.value(QStringLiteral("tagConfigs")).toList()) {
        const QVariantMap config = item.toMap();
        const QString tag = Text(config, "tag");
        if (!tag.isEmpty())
            snapshot.tagConfigs.insert(tag, config.value(QStringLiteral("customData")).toMap());
    }
    for (const QVariant& item : data.value(QStringLiteral("links")).toList()) {
        const QVariantMap link = item.toMap();
        const QString source = Text(link, "srcTag");
        const QString destinationProtocol = Text(link, "dstProtocol");
        const QString destinationTag = Text(link, "dstTag");
        if (source.isEmpty() || destinationProtocol.isEmpty() || destinationTag.isEmpty())
            continue;
        snapshot.forwardLinks.insert(
            TagsLinkModel::buildKey(source, destinationProtocol, destinationTag),
            TagsLinks::MakeLink(destinationProtocol, destinationTag, link.value(QStringLiteral("scriptConfig")).toMap()));
    }
    return snapshot;
}

// The selection kept when the protocol still has it, else its first tag.
QString KeptOrFirst(const QStringList& tags, const QString& current)
{
    return tags.contains(current) ? current : tags.value(0);
}

// Where the links editor opens: where the sender tag already links, so its
// links show at once; else the first other protocol, as a link to the
// sender's own protocol is the rare case; else the sender itself.
QString OpeningDestination(const TagsLinkModel& model, const QString& sender, const QString& tag)
{
    const QList<ProtocolTagLink> links = model.forwardLinksBySourceTag(sender).value(tag);
    for (const ProtocolTagLink& link : links) {
        if (model.hasProtocol(link.destinationProtocol))
            return link.destinationProtocol;
    }
    for (const QString& protocol : model.protocols()) {
        if (protocol != sender)
            return protocol;
    }
    return sender;
}

}  // namespace

TagsLinkController::TagsLinkController(QObject* parent) : QObject(parent) {}

void TagsLinkController::SetSource(ProtocolTagsController* protocol_tags)
{
    source = protocol_tags;
}

void TagsLinkController::SetDashboard(LinksEditorDashboard* editor_dashboard)
{
    dashboard = editor_dashboard;
}

QString TagsLinkController::NotConnected()
{
    return tr("Links controller is not connected to ViewModel.");
}

bool TagsLinkController::ensureProtocolLoaded(const QString& protocol, QString& error)
{
    if (protocol.isEmpty()) {
        error = tr("Protocol is required.");
        return false;
    }
    if (!model.hasProtocol(protocol)) {
        error = tr("Protocol does not exist.");
        return false;
    }
    if (model.isLoaded(protocol))
        return true;
    if (!source) {
        error = NotConnected();
        return false;
    }
    const QVariantMap data = source->getProtocolLinksDataForTagsModel(protocol);
    if (!data.value(kOk).toBool()) {
        error = Text(data, "error");
        return false;
    }
    model.setLoadedProtocolData(protocol, SnapshotFromLinksData(protocol, data));
    return true;
}

bool TagsLinkController::EnsureAllProtocolsLoaded(QString& error)
{
    const QStringList protocols = model.protocols();
    for (const QString& protocol : protocols) {
        if (!ensureProtocolLoaded(protocol, error))
            return false;
    }
    return true;
}

QVariantMap TagsLinkController::open(const QString& preferred_sender_protocol)
{
    if (!source)
        return buildState(NotConnected(), {});
    if (const auto refused = RefusedWhileSaving())
        return *refused;
    model.clear();
    const QStringList names = source->getProtocolNamesForTagsModel();
    if (names.isEmpty()) {
        active = false;
        ClearSelections();
        return buildState(tr("No protocols available."), {});
    }
    model.initialize(names);
    active = true;
    senderProtocol = !preferred_sender_protocol.isEmpty() && model.hasProtocol(preferred_sender_protocol)
                         ? preferred_sender_protocol
                         : model.protocols().first();
    QString error;
    if (!ensureProtocolLoaded(senderProtocol, error) || !EnsureAllProtocolsLoaded(error))
        return buildState(error, {});
    senderTag = model.tagsForProtocol(senderProtocol).value(0);
    destinationProtocol = OpeningDestination(model, senderProtocol, senderTag);
    destinationFilter.clear();
    tagManagementProtocol = senderProtocol;
    managedTag = senderTag;
    return buildState({}, {});
}

QVariantMap TagsLinkController::close(bool save_changes)
{
    if (!active)
        return {{kOk, true}};
    // The session being saved is the one the save ends; a second save, or
    // leaving, would start from or drop a copy the answer is about to change.
    if (const auto refused = RefusedWhileSaving())
        return *refused;
    if (save_changes) {
        if (!source)
            return buildState(tr("Could not save links changes."), {});
        QFuture<bool> saved = source->CommitTagsModelChanges(model.buildCommitPayload());
        if (!saved.isFinished()) {
            saving = true;
            saved.then(this, [this](bool accepted) {
                saving = false;
                emit saveFinished(Saved(accepted));
            });
            QVariantMap answer = buildState({}, {});
            answer.insert(QStringLiteral("saving"), true);
            return answer;
        }
        return Saved(saved.result());
    }
    return Saved(true);
}

QVariantMap TagsLinkController::Saved(bool accepted)
{
    if (!accepted)
        return buildState(tr("Could not save links changes."), {});
    model.clear();
    active = false;
    ClearSelections();
    return {{kOk, true}};
}

void TagsLinkController::ClearSelections()
{
    senderProtocol.clear();
    senderTag.clear();
    destinationProtocol.clear();
    destinationFilter.clear();
    tagManagementProtocol.clear();
    managedTag.clear();
}

QVariantMap TagsLinkController::NotActiveState()
{
    return buildState(tr("Links editor is not active."), {});
}

std::optional<QVariantMap> TagsLinkController::RefusedBeforeLoading(const QString& protocol)
{
    if (!active)
        return NotActiveState();
    QString error;
    if (!ensureProtocolLoaded(protocol, error))
        return buildState(error, {});
    return std::nullopt;
}

QString TagsLinkController::StillSaving()
{
    return tr("The links are still being saved.");
}

std::optional<QVariantMap> TagsLinkController::RefusedWhileSaving()
{
    if (saving)
        return buildState(StillSaving(), {});
    return std::nullopt;
}

std::optional<QVariantMap> TagsLinkController::RefusedEdit(const QString& protocol)
{
    if (const auto refused = RefusedWhileSaving())
        return refused;
    return RefusedBeforeLoading(protocol);
}

QVariantMap TagsLinkController::selectSenderProtocol(const QString& protocol)
{
    if (const auto refused = RefusedBeforeLoading(protocol))
        return *refused;
    senderProtocol = protocol;
    senderTag = KeptOrFirst(model.tagsForProtocol(protocol), senderTag);
    if (destinationProtocol.isEmpty() || !model.hasProtocol(destinationProtocol))
        destinationProtocol = protocol;
    if (tagManagementProtocol.isEmpty() || !model.hasProtocol(tagManagementProtocol))
        tagManagementProtocol = protocol;
    return buildState({}, {});
}

QVariantMap TagsLinkController::selectSenderTag(const QString& tag)
{
    if (!active)
        return NotActiveState();
    if (!model.hasTag(senderProtocol, tag))
        return buildState(tr("Sender tag does not exist."), {});
    senderTag = tag;
    return buildState({}, {});
}

QVariantMap TagsLinkController::selectDestinationProtocol(const QString& protocol)
{
    if (const auto refused = RefusedBeforeLoading(protocol))
        return *refused;
    destinationProtocol = protocol;
    return buildState({}, {});
}

QVariantMap TagsLinkController::setDestinationTagFilter(const QString& filter)
{
    if (!active)
        return NotActiveState();
    destinationFilter = filter;
    return buildState({}, {});
}

QVariantMap TagsLinkController::selectTagManagementProtocol(const QString& protocol)
{
    if (const auto refused = RefusedBeforeLoading(protocol))
        return *refused;
    tagManagementProtocol = protocol;
    managedTag = KeptOrFirst(model.tagsForProtocol(protocol), managedTag);
    return buildState({}, {});
}

QVariantMap TagsLinkController::setLink(const QString& destination_tag, bool linked)
{
    if (const auto refused = RefusedEdit(destinationProtocol))
        return *refused;
    if (!model.setLink(senderProtocol, senderTag, destinationProtocol, destination_tag, linked)) {
        const QString names = linked ? LinkNamesError(destination_tag, false) : QString();
        return buildState(names.isEmpty() ? tr("Could not update link state.") : names, {});
    }
    return buildState({}, {});
}

QVariantMap TagsLinkController::setBidirectional(const QString& destination_tag, bool bidirectional)
{
    if (const auto refused = RefusedEdit(destinationProtocol))
        return *refused;
    if (!model.setBidirectional(senderProtocol, senderTag, destinationProtocol, destination_tag, bidirectional)) {
        const QString names = LinkNamesError(destination_tag, bidirectional);
        return buildState(names.isEmpty() ? tr("Could not update reverse link state.") : names, {});
    }
    return buildState({}, {});
}

QString TagsLinkController::LinkNamesError(const QString& destination_tag, bool with_link_back) const
{
    // A name holding "::" cannot travel in a link key; saying so tells the
    // user what to rename, where the general refusal would not.
    QString error = TagsLinks::LinkNameError(senderTag, destinationProtocol);
    if (error.isEmpty() && with_link_back)
        error = TagsLinks::LinkNameError(destination_tag, senderProtocol);
    return error;
}

QVariantMap TagsLinkController::addManagedTag(const QString& tag_name)
{
    if (const auto refused = RefusedEdit(tagManagementProtocol))
        return *refused;
    const QString name = tag_name.trimmed();
    if (name.isEmpty())
        return buildState({}, tr("Tag name is required."));
    if (!model.addTag(tagManagementProtocol, name)) {
        const QString nameError = model.hasTag(tagManagementProtocol, name) ? QString() : TagsLinks::TagNameError(name);
        return buildState({}, nameError.isEmpty() ? tr("Tag already exists.") : nameError);
    }
    managedTag = name;
    if (senderProtocol == tagManagementProtocol && senderTag.isEmpty())
        senderTag = name;
    return buildState({}, {});
}

QVariantMap TagsLinkController::removeManagedTag(const QString& tag_name)
{
    if (const auto refused = RefusedEdit(tagManagementProtocol))
        return *refused;
    QString name = tag_name.trimmed();
    if (name.isEmpty())
        name = managedTag;
    const QStringList tags = model.tagsForProtocol(tagManagementProtocol);
    if (name.isEmpty() && !tags.isEmpty())
        name = tags.last();
    if (name.isEmpty())
        return buildState({}, tr("No tag selected to remove."));
    if (!model.removeTag(tagManagementProtocol, name))
        return buildState({}, tr("Could not remove selected tag."));
    managedTag = model.tagsForProtocol(tagManagementProtocol).value(0);
    if (senderProtocol == tagManagementProtocol && senderTag == name)
        senderTag = model.tagsForProtocol(senderProtocol).value(0);
    return buildState({}, {});
}

QVariantMap TagsLinkController::state()
{
    return active ? buildState({}, {}) : NotActiveState();
}

bool TagsLinkController::IsMqttProtocol(const QString& protocol) const
{
    return ProtocolIf::GetProtocolTypeFromString(model.protocolType(protocol)) == ProtocolType::Mqtt;
}

bool TagsLinkController::ValidateSparkplugMetrics(const QString& protocol, const QString& original_tag,
                                                  const QString& tag_name, const QVariantMap& values,
                                                  QString& error) const
{
    QMap<QString, QVariantMap> tags;
    for (const QString& tag : model.tagsForProtocol(protocol)) {
        if (tag != original_tag)
            tags.insert(tag, model.tagConfig(protocol, tag));
    }
    tags.insert(tag_name, values);
    return SparkplugConfig::ParseMetrics(tags, &error).has_value();
}

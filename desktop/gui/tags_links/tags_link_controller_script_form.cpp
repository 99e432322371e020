#include "tags_links/tags_link_controller.h"

#include "tags_links/script_form_values.h"
#include "tags_links/tag_form_helpers.h"

// The addressed link runs from the selected sender tag to destination_tag of
// the selected destination protocol.
QVariantMap TagsLinkController::openLinkScriptForm(const QString& destination_tag)
{
    if (!active)
        return FormFailure(tr("Links editor is not active."));
    QString error;
    if (!ensureProtocolLoaded(destinationProtocol, error))
        return FormFailure(error);
    const QString tag = destination_tag.trimmed();
    if (tag.isEmpty())
        return FormFailure(tr("Destination tag is required."));
    if (!model.hasForwardLink(senderProtocol, senderTag, destinationProtocol, tag))
        return FormFailure(tr("Enable the link before configuring script."));
    const QVariantMap config = model.forwardLink(senderProtocol, senderTag, destinationProtocol, tag).scriptConfig;
    return {
        {QStringLiteral("ok"), true},
        {QStringLiteral("title"), tr("Configure Link Script")},
        {QStringLiteral("destinationTag"), tag},
        {QStringLiteral("values"), BuildScriptFormValues(config)},
        {QStringLiteral("hasScript"), !config.isEmpty()},
    };
}

// Only the forward link changes: the link back of a two-way pair keeps its
// own script.
QVariantMap TagsLinkController::submitLinkScriptForm(const QString& destination_tag, const QVariantMap& values)
{
    if (saving)
        return FormFailure(StillSaving());
    const QVariantMap opened = openLinkScriptForm(destination_tag);
    if (!opened.value(QStringLiteral("ok")).toBool())
        return opened;
    const QString tag = opened.value(QStringLiteral("destinationTag")).toString();
    const QString scriptName = QStringLiteral("%1::%2::%3::%4").arg(senderProtocol, senderTag, destinationProtocol, tag);
    const QVariantMap current = model.forwardLink(senderProtocol, senderTag, destinationProtocol, tag).scriptConfig;
    QVariantMap config;
    QString error;
    if (!BuildScriptConfigFromForm(values, scriptName, current, config, error))
        return FormFailure(error);
    if (!model.setForwardLinkScriptConfig(senderProtocol, senderTag, destinationProtocol, tag, config))
        return FormFailure(tr("Could not update link script."));
    return buildState(QString(), QString());
}

// The editor state: the one map every editor call answers, built anew from
// the session each time so the pages never keep editor data of their own.
#include "tags_links/tags_link_controller.h"

namespace {

// The destination tags offered for the sender tag: never the sender tag
// itself, and only those whose name holds the filter (trimmed, any case).
QVariantList DestinationRows(const TagsLinkModel& model, const QString& sender_protocol, const QString& sender_tag,
                             const QString& destination_protocol, const QString& filter)
{
    QVariantList rows;
    const QString wanted = filter.trimmed().toLower();
    for (const QString& tag : model.tagsForProtocol(destination_protocol)) {
        if (destination_protocol == sender_protocol && tag == sender_tag)
            continue;
        if (!wanted.isEmpty() && !tag.toLower().contains(wanted))
            continue;
        const ProtocolTagLink forward = model.forwardLink(sender_protocol, sender_tag, destination_protocol, tag);
        rows.append(QVariantMap{
            {QStringLiteral("tag"), tag},
            {QStringLiteral("label"), tag},
            {QStringLiteral("linked"), model.hasForwardLink(sender_protocol, sender_tag, destination_protocol, tag)},
            {QStringLiteral("bidirectional"),
             model.hasForwardLink(destination_protocol, tag, sender_protocol, sender_tag)},
            {QStringLiteral("hasScript"), !forward.scriptConfig.isEmpty()},
        });
    }
    return rows;
}

}  // namespace

QVariantMap TagsLinkController::buildState(const QString& error, const QString& tagManagementError)
{
    // A selection whose tag vanished (removed, renamed, another protocol)
    // moves to the first tag, so every answer leaves a valid one behind.
    const QStringList senderTags = model.tagsForProtocol(senderProtocol);
    if (!senderTags.contains(senderTag))
        senderTag = senderTags.value(0);
    const QStringList managementTags = model.tagsForProtocol(tagManagementProtocol);
    if (!managementTags.contains(managedTag))
        managedTag = managementTags.value(0);

    const QString dashboardProtocol = model.MqttDashboardEnabledProtocol();
    QVariantMap state{
        {QStringLiteral("ok"), error.isEmpty()},
        {QStringLiteral("error"), error},
        {QStringLiteral("tagManagementError"), tagManagementError},
        {QStringLiteral("formError"), QString()},
        {QStringLiteral("active"), active},
        {QStringLiteral("protocols"), model.protocols()},
        {QStringLiteral("senderProtocol"), senderProtocol},
        {QStringLiteral("senderTags"), senderTags},
        {QStringLiteral("senderTag"), senderTag},
        {QStringLiteral("destinationProtocol"), destinationProtocol},
        {QStringLiteral("destinationFilter"), destinationFilter},
        {QStringLiteral("destinationRows"),
         DestinationRows(model, senderProtocol, senderTag, destinationProtocol, destinationFilter)},
        {QStringLiteral("tagManagementProtocol"), tagManagementProtocol},
        {QStringLiteral("tagManagementTags"), managementTags},
        {QStringLiteral("managedTag"), managedTag},
        {QStringLiteral("mqttDashboardEnabledProtocol"), dashboardProtocol},
        {QStringLiteral("senderProtocolIsMqtt"), IsMqttProtocol(senderProtocol)},
        {QStringLiteral("tagManagementProtocolIsMqtt"), IsMqttProtocol(tagManagementProtocol)},
        {QStringLiteral("senderMqttDashboardEnabled"), dashboardProtocol == senderProtocol},
        {QStringLiteral("tagManagementMqttDashboardEnabled"), dashboardProtocol == tagManagementProtocol},
    };
    if (dashboard)
        state.insert(dashboard->State(model));
    return state;
}

QVariantMap TagsLinkController::makeErrorState(const QString& error, const QString& tagManagementError)
{
    return buildState(error, tagManagementError);
}

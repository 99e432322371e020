// Link forwarding: every changed tag value goes to the tags it is linked to.
#include "protocol_manager.h"

#include "future_continuation.h"
#include "log_manager.h"

#include <QDebug>

void ProtocolManager::ProtocolValueChanged(QString protocol_name, QString tag_name, QString value,
                                           std::optional<QString> ignore_link)
{
    const auto source = instances.constFind(protocol_name);
    if (source == instances.constEnd())
        return;
    Protocols::WhenFinished((*source)->GetProperties(), this,
                            [this, protocol_name, tag_name, value, ignore_link](const QFuture<ProtocolData>& future) {
                                // No snapshot: the source died before it answered.
                                if (const auto snapshot = Protocols::ResultOf(future))
                                    ForwardValue(*snapshot, protocol_name, tag_name, value, ignore_link);
                            });
}

void ProtocolManager::ForwardValue(const ProtocolData& snapshot, const QString& protocol_name,
                                   const QString& tag_name, const QString& value,
                                   const std::optional<QString>& ignore_link)
{
    const QString typeName = ProtocolIf::GetStringTypeFromProtocolType(snapshot.type);
    LogManager::Instance()->logTagValueChanged(protocol_name, typeName, tag_name, QVariant(value));

    const auto tag = snapshot.tags.constFind(tag_name);
    if (tag == snapshot.tags.constEnd())
        return;
    const QString sender = QStringLiteral("%1::%2").arg(protocol_name, tag_name);
    for (const ProtocolTagLink& link : tag->links) {
        const QString destination = QStringLiteral("%1::%2").arg(link.destinationProtocol, link.destinationTag);
        if (ignore_link && *ignore_link == destination) {
            qWarning() << "Skipping link forwarding to avoid echo loop:" << "source:" << sender
                       << "destination:" << destination;
            continue;
        }
        const auto target = instances.constFind(link.destinationProtocol);
        if (target == instances.constEnd()) {
            const QString details = QStringLiteral("source=%1 destination=%2").arg(sender, destination);
            qWarning() << "Skipping link forwarding because destination protocol is unavailable:" << details;
            LogManager::Instance()->logError(protocol_name, typeName,
                                             QStringLiteral("Link destination protocol unavailable"),
                                             QStringLiteral("LINK_DESTINATION_UNAVAILABLE"), details);
            continue;
        }
        QFuture<bool> published;
        if (link.scriptConfig.isEmpty()) {
            published = (*target)->Publish(link.destinationTag, value, sender);
        } else {
            QMap<QString, QVariant> config = link.scriptConfig;
            config.insert(QStringLiteral("ScriptName"),
                          QStringLiteral("%1::%2::%3::%4")
                              .arg(protocol_name, tag_name, link.destinationProtocol, link.destinationTag));
            published = (*target)->PublishWithScript(link.destinationTag, value, sender, config);
        }
        Protocols::WhenFinished(published, this,
                                [this, protocol_name, tag_name, link_name = link.linkName, sender, destination,
                                 type = snapshot.type](const QFuture<bool>& future) {
                                    // No result: the destination died first; the
                                    // link is not at fault.
                                    if (const auto accepted = Protocols::ResultOf(future))
                                        HandlePublishResult(*accepted, protocol_name, tag_name, link_name, sender,
                                                            destination, type);
                                });
    }
}

void ProtocolManager::HandlePublishResult(bool accepted, const QString& protocol_name, const QString& tag_name,
                                          const QString& link_name, const QString& sender,
                                          const QString& destination, ProtocolType source_type)
{
    if (accepted)
        return;
    const auto source = instances.constFind(protocol_name);
    if (source == instances.constEnd())
        return;
    const QString details = QStringLiteral("source=%1 destination=%2 link=%3").arg(sender, destination, link_name);
    qWarning() << "Removing invalid link after publish failure:" << details;
    LogManager::Instance()->logError(protocol_name, ProtocolIf::GetStringTypeFromProtocolType(source_type),
                                     QStringLiteral("Link publish failed"), QStringLiteral("LINK_PUBLISH_FAILED"),
                                     details);
    (*source)->RemoveLinkFromTag(tag_name, link_name);
    emit ShowMessageToUser(tr("Invalid tag link"), tr("Tried to write to an unwriteable register, removing link"));
}

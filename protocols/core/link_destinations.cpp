#include "link_destinations.h"

#include "parallel_work.h"

#include <QJsonArray>

namespace {

std::optional<QString> LinkToMissingProtocolOf(const QString& protocol, const QJsonValue& entry,
                                               const QSet<QString>& names)
{
    const QString destinationKey = QStringLiteral("DestinationProtocol");
    for (const QJsonValue& tag : entry.toObject().value(QStringLiteral("Tags")).toArray()) {
        const QJsonObject tagObject = tag.toObject();
        for (const QJsonValue& link : tagObject.value(QStringLiteral("Links")).toArray()) {
            const QJsonObject linkObject = link.toObject();
            const QString destination = linkObject.value(destinationKey).toString();
            if (names.contains(destination))
                continue;
            return MissingLinkDestinationReason(tagObject.value(QStringLiteral("Name")).toString(), protocol,
                                                linkObject.value(QStringLiteral("DestinationTag")).toString(),
                                                destination);
        }
    }
    return std::nullopt;
}

}  // namespace

QString MissingLinkDestinationReason(const QString& tag, const QString& protocol, const QString& destinationTag,
                                     const QString& destinationProtocol)
{
    return QStringLiteral("the link of tag '%1' of protocol '%2' to tag '%3' of protocol '%4' is refused: "
                          "there is no protocol '%4'")
        .arg(tag, protocol, destinationTag, destinationProtocol);
}

std::optional<QString> LinkToMissingProtocol(const QJsonObject& protocols, const QSet<QString>& names)
{
    return FirstFaultInParallel(protocols.size(), [&](qsizetype index) {
        const auto entry = protocols.constBegin() + index;
        return LinkToMissingProtocolOf(entry.key(), entry.value(), names);
    });
}

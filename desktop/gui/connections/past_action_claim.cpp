#include "connections/past_action_claim.h"

namespace PastActionClaim {

namespace {

bool Exists(const QVariantMap& claim, const QMap<QString, ProtocolData>& protocols)
{
    const auto protocol = protocols.constFind(claim.value(QStringLiteral("connection")).toString());
    if (protocol == protocols.constEnd())
        return false;
    const QString tagName = claim.value(QStringLiteral("tag")).toString();
    if (tagName.isEmpty())
        return true;
    const auto tag = protocol->tags.constFind(tagName);
    if (tag == protocol->tags.constEnd())
        return false;
    const QString toConnection = claim.value(QStringLiteral("toConnection")).toString();
    if (toConnection.isEmpty())
        return true;
    return tag->links.contains(
        ProtocolTagLink::MakeLinkName(toConnection, claim.value(QStringLiteral("toTag")).toString()));
}

}  // namespace

bool StillTrue(const QVariantMap& claim, const QMap<QString, ProtocolData>& protocols)
{
    return Exists(claim, protocols) == claim.value(QStringLiteral("present")).toBool();
}

}  // namespace PastActionClaim

#include "workspace_summary.h"

#include <QSet>
#include <QVariantList>

namespace {

QString MappingKey(const QString& fromProtocol, const QString& fromTag, const QString& toProtocol,
                   const QString& toTag)
{
    const QChar separator(0x1f);
    return fromProtocol + separator + fromTag + separator + toProtocol + separator + toTag;
}

struct LinkRecord {
    QString fromProtocol;
    QString fromTag;
    QString toProtocol;
    QString toTag;
    bool hasScript = false;
};

}  // namespace

QString WorkspaceSummary::DescribeEndpoint(const QMap<QString, QVariant>& customData)
{
    const QString address = customData.value(QStringLiteral("Ip")).toString().trimmed();
    const QString port = customData.value(QStringLiteral("Port")).toString().trimmed();
    if (address.isEmpty())
        return port;
    if (port.isEmpty())
        return address;
    return address + QLatin1Char(':') + port;
}

QString WorkspaceSummary::DescribeTagAddress(const QString& tagName, const QMap<QString, QVariant>& customData)
{
    const QString variable = customData.value(QStringLiteral("Variable")).toString();
    if (!variable.isEmpty())
        return variable;
    if (customData.contains(QStringLiteral("Assembly"))) {
        return QStringLiteral("%1 offset %2")
            .arg(customData.value(QStringLiteral("Assembly")).toString(),
                 customData.value(QStringLiteral("Offset"), 0).toString());
    }
    if (customData.contains(QStringLiteral("Address")))
        return QStringLiteral("Address %1").arg(customData.value(QStringLiteral("Address")).toString());
    return tagName;
}

QVariantMap WorkspaceSummary::Build(const QMap<QString, ProtocolData>& protocols,
                                    const std::function<QString(ProtocolType)>& typeName)
{
    QVariantList connections;
    connections.reserve(protocols.size());
    QList<LinkRecord> records;
    QSet<QString> directions;
    for (auto protocol = protocols.cbegin(); protocol != protocols.cend(); ++protocol) {
        QVariantList tags;
        tags.reserve(protocol.value().tags.size());
        // The tag map is keyed by name, so it is already in ascending order.
        for (const ProtocolTag& tag : protocol.value().tags) {
            tags.append(QVariantMap{
                {QStringLiteral("name"), tag.name},
                {QStringLiteral("address"), DescribeTagAddress(tag.name, tag.customData)},
                {QStringLiteral("hasScript"), !tag.customData.value(QStringLiteral("ScriptConfig")).toMap().isEmpty()}});
            for (const ProtocolTagLink& link : tag.links) {
                if (link.destinationProtocol.isEmpty() || link.destinationTag.isEmpty())
                    continue;
                records.append({protocol.key(), tag.name, link.destinationProtocol, link.destinationTag,
                                !link.scriptConfig.isEmpty()});
                directions.insert(MappingKey(protocol.key(), tag.name, link.destinationProtocol, link.destinationTag));
            }
        }
        connections.append(QVariantMap{{QStringLiteral("name"), protocol.key()},
                                       {QStringLiteral("type"), typeName(protocol.value().type)},
                                       {QStringLiteral("endpoint"), DescribeEndpoint(protocol.value().customData)},
                                       {QStringLiteral("tags"), tags}});
    }

    QVariantList mappings;
    mappings.reserve(records.size());
    QHash<QString, int> pairs;
    int nextPair = 1;
    for (const LinkRecord& record : records) {
        const QString own = MappingKey(record.fromProtocol, record.fromTag, record.toProtocol, record.toTag);
        const QString reverse = MappingKey(record.toProtocol, record.toTag, record.fromProtocol, record.fromTag);
        int pairId = 0;
        bool isReverse = false;
        if (directions.contains(reverse) && reverse != own) {
            const auto opened = pairs.constFind(reverse);
            if (opened != pairs.constEnd()) {
                pairId = opened.value();
                isReverse = true;
            } else {
                pairId = nextPair++;
                pairs.insert(own, pairId);
            }
        }
        const auto target = protocols.constFind(record.toProtocol);
        const bool targetMissing = target == protocols.constEnd() || !target.value().tags.contains(record.toTag);
        mappings.append(QVariantMap{{QStringLiteral("fromConnection"), record.fromProtocol},
                                    {QStringLiteral("fromTag"), record.fromTag},
                                    {QStringLiteral("toConnection"), record.toProtocol},
                                    {QStringLiteral("toTag"), record.toTag},
                                    {QStringLiteral("pairId"), pairId},
                                    {QStringLiteral("reverse"), isReverse},
                                    {QStringLiteral("hasScript"), record.hasScript},
                                    {QStringLiteral("targetMissing"), targetMissing}});
    }
    return {{QStringLiteral("connections"), connections}, {QStringLiteral("mappings"), mappings}};
}

#include "models/tags_links_readers.h"

#include "protocol_if.h"
#include "sparkplug_config.h"

bool IsSparkplugEnabled(const QVariantMap& protocol_settings)
{
    return protocol_settings.value(QLatin1String(Protocols::kSparkplugEnabledKey)).toBool();
}

QSet<QString> CollectSqlTagKeys(const TagsLinkModel& model)
{
    QSet<QString> keys;
    for (const QString& protocol : model.protocols()) {
        if (ProtocolIf::GetProtocolTypeFromString(model.protocolType(protocol)) != ProtocolType::SqlDatabase)
            continue;
        for (const QString& tag : model.tagsForProtocol(protocol))
            keys.insert(ProtocolTagLink::MakeLinkName(protocol, tag));
    }
    return keys;
}

QVariantList BuildHistorySourceOptions(const QList<ProtocolTagLink>& tag_links, const QSet<QString>& sql_tag_keys)
{
    QVariantList options;
    for (const ProtocolTagLink& link : tag_links) {
        const QString target = ProtocolTagLink::MakeLinkName(link.destinationProtocol, link.destinationTag);
        if (!sql_tag_keys.contains(target))
            continue;
        options.append(QVariantMap{
            {QStringLiteral("label"), QStringLiteral("%1 / %2").arg(link.destinationProtocol, link.destinationTag)},
            {QStringLiteral("value"), target},
        });
    }
    return options;
}

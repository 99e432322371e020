#include "protocol_json.h"

#include "protocol_if.h"

namespace ProtocolJson {

QJsonObject Settings(const QMap<QString, QVariant>& settings)
{
    return QJsonObject::fromVariantMap(settings);
}

QJsonValue Setting(const QVariant& value)
{
    return Settings({{QString(), value}}).value(QString());
}

QJsonValue Element(const QVariant& value)
{
    return QJsonArray::fromVariantList({value}).at(0);
}

QJsonObject Tag(const ProtocolTag& tag)
{
    QJsonArray links;
    for (const ProtocolTagLink& link : tag.links) {
        links.append(QJsonObject{
            {QStringLiteral("DestinationProtocol"), link.destinationProtocol},
            {QStringLiteral("DestinationTag"), link.destinationTag},
            {QStringLiteral("ScriptConfig"), QJsonObject::fromVariantMap(link.scriptConfig)},
        });
    }
    return QJsonObject{
        {QStringLiteral("Name"), tag.name},
        {QStringLiteral("CustomData"), QJsonObject::fromVariantMap(tag.customData)},
        {QStringLiteral("Links"), links},
    };
}

QJsonObject Entry(const ProtocolData& data, const QJsonObject& settings, const QJsonArray& tags)
{
    return QJsonObject{
        {QStringLiteral("Type"), ProtocolIf::GetStringTypeFromProtocolType(data.type)},
        {QStringLiteral("Id"), data.customData.value(kIdSetting).toString()},
        {QStringLiteral("CustomData"), settings},
        {QStringLiteral("Icon"), data.icon},
        {QStringLiteral("Tags"), tags},
    };
}

}  // namespace ProtocolJson

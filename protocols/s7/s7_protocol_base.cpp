#include "s7_protocol_base.h"

#include <QDateTime>

S7ProtocolBase::S7ProtocolBase(ProtocolType type, const ProtocolData& data, QObject* parent)
    : ConnectionProtocolBase(data, parent)
{
    protocolData.type = type;
    NormalizeData(protocolData);
}

void S7ProtocolBase::NormalizeData(ProtocolData& data)
{
    ConnectionProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/s7.png");
    data.SetMissingCustomProtocolData(S7Config::DefaultConfig(data.type));
}

std::optional<S7Config::Settings> S7ProtocolBase::PrepareConnection()
{
    QString error;
    std::optional<S7Config::Settings> settings = S7Config::Parse(protocolData.type, protocolData.customData, &error);
    if (!settings) {
        ReportError(QStringLiteral("Invalid S7 configuration"), error, QString());
        return std::nullopt;
    }
    resolvedTags.clear();
    tagIndex.clear();
    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        ResolvedTag resolved{tag.name, {}};
        if (!S7ValueCodec::ResolveLayout(tag, &resolved.layout, &error)) {
            ReportError(QStringLiteral("S7 tag ignored"), error, QString());
            continue;
        }
        tagIndex.insert(tag.name, static_cast<int>(resolvedTags.size()));
        resolvedTags.append(resolved);
    }
    return settings;
}

const S7ProtocolBase::ResolvedTag* S7ProtocolBase::FindTag(const QString& name) const
{
    const auto it = tagIndex.constFind(name);
    return it == tagIndex.constEnd() ? nullptr : &resolvedTags[*it];
}

bool S7ProtocolBase::PublishTag(const ResolvedTag& tag, const QByteArray& bytes, int base)
{
    const auto it = protocolData.tags.find(tag.name);
    if (it == protocolData.tags.end())
        return false;
    QString value;
    if (!S7ValueCodec::Decode(tag.layout, bytes, base, &value))
        return false;
    ReceivedData(value, *it);
    return true;
}

QString S7ProtocolBase::SetLastValue(const QString& name, const QString& value)
{
    const auto it = protocolData.tags.find(name);
    if (it == protocolData.tags.end())
        return QString();
    it->timestamp = QDateTime::currentDateTimeUtc();
    return std::exchange(it->value, value);
}

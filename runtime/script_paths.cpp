#include "script_paths.h"

#include "protocol_json.h"

#include <QFileInfo>
#include <QJsonObject>

namespace runtime {

namespace {

const QString kScriptConfig = QStringLiteral("ScriptConfig");

// A script configuration is read as its entry writes it, so that a path of
// any type reads as the text the JSON holds.
std::optional<QString> Missing(const QJsonObject& scriptConfig, const QString& protocol, const QString& tag)
{
    const QString path = scriptConfig.value(QStringLiteral("ScriptPath")).toString();
    if (path.isEmpty() || QFileInfo(path).isFile())
        return std::nullopt;
    return QStringLiteral("protocol '%1', tag '%2': the script %3 does not exist").arg(protocol, tag, path);
}

}  // namespace

std::optional<QString> MissingScript(const QList<ProtocolData>& protocols)
{
    for (const ProtocolData& data : protocols) {
        for (const ProtocolTag& tag : data.tags) {
            const auto script = tag.customData.constFind(kScriptConfig);
            if (script != tag.customData.cend()) {
                if (auto missing = Missing(ProtocolJson::Setting(*script).toObject(), data.name, tag.name))
                    return missing;
            }
            for (const ProtocolTagLink& link : tag.links) {
                if (link.scriptConfig.isEmpty())
                    continue;
                if (auto missing = Missing(QJsonObject::fromVariantMap(link.scriptConfig), data.name, tag.name))
                    return missing;
            }
        }
    }
    return std::nullopt;
}

}  // namespace runtime

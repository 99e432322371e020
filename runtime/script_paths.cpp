#include "script_paths.h"

#include <QFileInfo>
#include <QJsonArray>

namespace runtime {

namespace {

std::optional<QString> Missing(const QJsonObject& scriptConfig, const QString& protocol, const QString& tag)
{
    const QString path = scriptConfig.value(QStringLiteral("ScriptPath")).toString();
    if (path.isEmpty() || QFileInfo(path).isFile())
        return std::nullopt;
    return QStringLiteral("protocol '%1', tag '%2': the script %3 does not exist").arg(protocol, tag, path);
}

}  // namespace

std::optional<QString> MissingScript(const QJsonObject& protocols)
{
    const QString scriptConfig = QStringLiteral("ScriptConfig");
    for (auto protocol = protocols.constBegin(); protocol != protocols.constEnd(); ++protocol) {
        for (const QJsonValue& tagValue : protocol.value().toObject().value(QStringLiteral("Tags")).toArray()) {
            const QJsonObject tag = tagValue.toObject();
            const QString name = tag.value(QStringLiteral("Name")).toString();
            const QJsonObject settings = tag.value(QStringLiteral("CustomData")).toObject();
            if (auto missing = Missing(settings.value(scriptConfig).toObject(), protocol.key(), name))
                return missing;
            for (const QJsonValue& link : tag.value(QStringLiteral("Links")).toArray()) {
                if (auto missing = Missing(link.toObject().value(scriptConfig).toObject(), protocol.key(), name))
                    return missing;
            }
        }
    }
    return std::nullopt;
}

}  // namespace runtime

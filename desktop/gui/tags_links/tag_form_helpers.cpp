#include "tags_links/tag_form_helpers.h"

#include "forms/script_form_rules.h"
#include "protocol_if.h"
#include "sparkplug_config.h"

namespace {

using form_rules::kDefaultScriptReturnType;
using form_rules::kDefaultScriptTimeoutMs;
using form_rules::kLastScriptReturnType;

QString ScriptInputsText(const QVariantMap& script_config)
{
    const QString text = script_config.value(QStringLiteral("ScriptArgsText")).toString().trimmed();
    if (!text.isEmpty())
        return text;
    return script_config.value(QStringLiteral("ScriptArgs")).toStringList().join(QLatin1Char(' '));
}

}  // namespace

QVariantMap FormFailure(const QString& message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("formError"), message}};
}

QVariantMap BuildScriptFormValues(const QVariantMap& script_config)
{
    const int timeout = script_config.value(QStringLiteral("ScriptTimeout"), kDefaultScriptTimeoutMs).toInt();
    const int returnType = script_config.value(QStringLiteral("ScriptReturnType"), kDefaultScriptReturnType).toInt();
    const QString enabledKey = QStringLiteral("ScriptEnabled");
    return {
        {QStringLiteral("scriptPath"), script_config.value(QStringLiteral("ScriptPath")).toString()},
        {QStringLiteral("scriptCommand"), script_config.value(QStringLiteral("ScriptCommand")).toString()},
        {QStringLiteral("scriptInputs"), ScriptInputsText(script_config)},
        {QStringLiteral("scriptTimeout"), timeout < 1 ? kDefaultScriptTimeoutMs : timeout},
        {QStringLiteral("scriptReturnType"),
         returnType < 0 || returnType > kLastScriptReturnType ? kDefaultScriptReturnType : returnType},
        {QStringLiteral("scriptEnabled"),
         script_config.contains(enabledKey) ? script_config.value(enabledKey).toBool() : true},
    };
}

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

#include "tags_links/tag_form_helpers.h"

#include "forms/script_form_rules.h"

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

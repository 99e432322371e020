#include "connections/protocol_form_values.h"

#include "forms/schema_cache.h"
#include "forms/setting_rules.h"

#include <QCoreApplication>

namespace protocol_form_values {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("ViewModel", text);
}

}  // namespace

QString NameProblem(const QString& name)
{
    if (name.contains(QLatin1String("::")))
        return Tr("Protocol names cannot contain '::'.");
    if (name.size() > kMaxNameLength)
        return Tr("Protocol names cannot be longer than %1 characters.").arg(kMaxNameLength);
    return QString();
}

QString ValuesProblem(const QString& protocolType, const QVariantMap& config)
{
    for (auto it = config.cbegin(); it != config.cend(); ++it) {
        if (it.value().toString().size() > form_rules::kMaxTextLength)
            return form_rules::TextLengthMessage();
    }
    const QVariantList fields = form_rules::ProtocolFormSchema(protocolType).value(QStringLiteral("fields")).toList();
    if (const std::optional<form_rules::RefusedSetting> refused = form_rules::RefusedValue(fields, config))
        return QStringLiteral("%1: %2").arg(refused->label, refused->rule);
    return QString();
}

}  // namespace protocol_form_values

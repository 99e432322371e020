#include "connections/protocol_form_values.h"

#include "forms/field_checks.h"
#include "forms/field_values.h"
#include "forms/schema_cache.h"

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
        if (it.value().toString().size() > kMaxTextLength)
            return Tr("Settings cannot be longer than %1 characters.").arg(kMaxTextLength);
    }
    const QVariantList fields = form_rules::ProtocolFormSchema(protocolType).value(QStringLiteral("fields")).toList();
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        const QString key = field.value(QStringLiteral("key")).toString();
        if (!config.contains(key))
            continue;
        const QVariant value = config.value(key);
        const QString type = field.value(QStringLiteral("type")).toString();
        const QString label = field.value(QStringLiteral("label"), key).toString();
        if (type == QLatin1String("number")) {
            if (!form_rules::NumberInRange(field, value))
                return QStringLiteral("%1: %2").arg(label, form_rules::NumberRangeMessage(field));
        } else if (type == QLatin1String("combobox") && !field.contains(QStringLiteral("optionsSource")) &&
                   form_rules::OptionIndex(field.value(QStringLiteral("options")).toList(), value) < 0) {
            return Tr("%1: choose one of the offered options.").arg(label);
        }
    }
    return QString();
}

}  // namespace protocol_form_values

#include "forms/setting_rules.h"

#include "forms/field_checks.h"
#include "forms/field_values.h"
#include "forms/form_conditions.h"
#include "forms/value_reading.h"

#include <QCoreApplication>

namespace form_rules {

namespace {

const QString kFieldKey = QStringLiteral("key");
const QString kFieldType = QStringLiteral("type");
const QString kFieldDefault = QStringLiteral("default");

// The texts a protocol form shows belong to the view model's context.
QString RuleText(const char* text)
{
    return QCoreApplication::translate("ViewModel", text);
}

bool IsListOrObject(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList || type == QMetaType::QVariantMap;
}

RefusedSetting Refused(const QVariantMap& field, const QString& rule)
{
    const QString key = Text(field.value(kFieldKey));
    return {key, field.value(QStringLiteral("label"), key).toString(), rule};
}

}  // namespace

QString TextLengthMessage()
{
    return RuleText("Settings cannot be longer than %1 characters.").arg(kMaxTextLength);
}

QString ValueProblem(const QVariantMap& field, const QVariant& value)
{
    if (!value.isValid())
        return QString();
    const QString type = field.value(kFieldType).toString();
    // A list reads as its items joined ([1502] as "1502") and null as
    // nothing, which the form would then fill with its default: neither is a
    // number the form could have sent.
    if (type == QLatin1String("number"))
        return !IsAbsent(value) && !IsListOrObject(value) && NumberInRange(field, value) ? QString()
                                                                                          : NumberRangeMessage(field);
    if (type == QLatin1String("multiselect") || type == QLatin1String("note"))
        return QString();
    // A switch reads null as off, as the form shows it; a text or a choice
    // would reach its driver as an empty one.
    if (IsAbsent(value) && type != QLatin1String("switch"))
        return RuleText("Enter a single value, not null.");
    if (IsListOrObject(value))
        return RuleText("Enter a single value, not a list or an object.");
    if (type == QLatin1String("combobox") && !field.contains(QStringLiteral("optionsSource")) &&
        OptionIndex(field.value(QStringLiteral("options")).toList(), value) < 0)
        return RuleText("choose one of the offered options.");
    if (Text(value).size() > kMaxTextLength)
        return TextLengthMessage();
    return QString();
}

std::optional<RefusedSetting> RefusedValue(const QVariantList& fields, const QVariantMap& values)
{
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        const QString rule = ValueProblem(field, values.value(Text(field.value(kFieldKey))));
        if (!rule.isEmpty())
            return Refused(field, rule);
    }
    return std::nullopt;
}

std::optional<RefusedSetting> MissingRequired(const QVariantList& fields, const QVariantMap& values)
{
    QVariantMap shown = values;
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        const QString key = Text(field.value(kFieldKey));
        if (field.contains(kFieldDefault) && IsAbsent(shown.value(key)))
            shown.insert(key, field.value(kFieldDefault));
    }
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        if (field.contains(kFieldDefault) || !IsEmpty(field, shown.value(Text(field.value(kFieldKey)))))
            continue;
        // Empty, so any message is the one for a required field.
        const QString error = FieldError(field, shown);
        if (!error.isEmpty())
            return Refused(field, error);
    }
    return std::nullopt;
}

}  // namespace form_rules

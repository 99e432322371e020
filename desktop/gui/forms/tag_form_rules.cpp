#include "forms/tag_form_rules.h"

#include "forms/field_values.h"
#include "forms/form_conditions.h"
#include "forms/value_reading.h"

#include <algorithm>

namespace form_rules {

namespace {

bool Shown(const QVariantMap& field, const QVariantMap& values)
{
    return ConditionHolds(field.value(QStringLiteral("visibleWhen")), values);
}

bool Filled(const QVariantMap& field, const QVariant& value)
{
    const QString type = field.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("number"))
        return IsNumeric(value);
    if (type == QLatin1String("decimal"))
        return IsBlank(value) || IsNumeric(value);
    if (type == QLatin1String("combo"))
        return !IsAbsent(value) && !Text(value).isEmpty();
    return !IsBlank(value);
}

}  // namespace

bool TagFormCanSave(const QVariantList& fields, const QVariantMap& values)
{
    return std::all_of(fields.cbegin(), fields.cend(), [&values](const QVariant& entry) {
        const QVariantMap field = entry.toMap();
        return !Truthy(field.value(QStringLiteral("required"))) || !Shown(field, values) ||
               Filled(field, values.value(Text(field.value(QStringLiteral("key")))));
    });
}

QVariantMap TagFormState(const QVariantList& fields, const QVariantMap& values)
{
    QVariantList shown;
    for (const QVariant& entry : fields)
        shown.append(Shown(entry.toMap(), values));
    return {{QStringLiteral("shown"), shown}, {QStringLiteral("canSave"), TagFormCanSave(fields, values)}};
}

QVariant TypedNumber(const QString& text)
{
    return NumberValue(LeadingWholeNumber(text).value_or(0));
}

int TagFormOptionIndex(const QVariantList& options, const QVariant& value)
{
    return std::max(0, OptionIndex(options, value));
}

}  // namespace form_rules

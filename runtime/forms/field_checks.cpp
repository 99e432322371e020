#include "forms/field_checks.h"

#include "forms/field_values.h"
#include "forms/form_conditions.h"
#include "forms/value_reading.h"

#include <QCoreApplication>

namespace form_rules {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("FormValues", text);
}

QString NumberError(const QVariantMap& field, const QVariant& value)
{
    if (field.value(QStringLiteral("type")).toString() != QLatin1String("number") || IsEmpty(field, value) ||
        NumberInRange(field, value))
        return QString();
    return NumberRangeMessage(field);
}

}  // namespace

bool IsEmpty(const QVariantMap& field, const QVariant& value)
{
    const QString type = field.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("switch"))
        return false;
    if (type == QLatin1String("multiselect"))
        return AsList(value).isEmpty();
    return IsBlank(value);
}

bool NumberInRange(const QVariantMap& field, const QVariant& value)
{
    const std::optional<double> number = ParseWhole(value);
    return number && *number >= Lowest(field) && *number <= Highest(field);
}

QString NumberRangeMessage(const QVariantMap& field)
{
    return Tr("Enter a whole number from %1 to %2.")
        .arg(Text(NumberValue(Lowest(field))), Text(NumberValue(Highest(field))));
}

QString FieldError(const QVariantMap& field, const QVariantMap& values)
{
    if (!FieldVisible(field, values))
        return QString();
    const QVariant value = values.value(Text(field.value(QStringLiteral("key"))));
    if (FieldRequired(field, values) && IsEmpty(field, value))
        return Tr("This field is required.");
    return NumberError(field, value);
}

bool CanSave(const QVariantList& fields, const QVariantMap& values)
{
    if (fields.isEmpty())
        return false;
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        if (!Truthy(field.value(QStringLiteral("key"))) || !FieldError(field, values).isEmpty())
            return false;
    }
    return true;
}

QVariantMap FormState(const QVariantList& fields, const QVariantMap& values)
{
    QVariantList shown;
    QVariantList required;
    QVariantList errors;
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        shown.append(FieldVisible(field, values));
        required.append(FieldRequired(field, values));
        errors.append(FieldError(field, values));
    }
    return {{QStringLiteral("shown"), shown},
            {QStringLiteral("required"), required},
            {QStringLiteral("errors"), errors},
            {QStringLiteral("canSave"), CanSave(fields, values)}};
}

}  // namespace form_rules

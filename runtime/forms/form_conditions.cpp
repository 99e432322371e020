#include "forms/form_conditions.h"

#include "forms/value_reading.h"

namespace form_rules {

namespace {

bool EqualsExpected(const QVariant& current, const QVariant& expected, bool expectedGiven)
{
    if (!expectedGiven || !expected.isValid() || expected.typeId() == QMetaType::Bool)
        return AsBoolean(current) == (expectedGiven && expected.isValid() ? expected.toBool() : true);
    return (IsAbsent(current) ? QString() : Text(current)) == Text(expected);
}

}  // namespace

bool ConditionHolds(const QVariant& condition, const QVariantMap& values)
{
    if (condition.typeId() != QMetaType::QVariantMap)
        return true;
    const QVariantMap rule = condition.toMap();
    const QVariant key = rule.value(QStringLiteral("key"));
    if (!Truthy(key))
        return true;
    const QVariant current = values.value(Text(key));
    const QString notEquals = QStringLiteral("notEquals");
    if (rule.contains(notEquals))
        return !EqualsExpected(current, rule.value(notEquals), true);
    const QString equals = QStringLiteral("equals");
    return EqualsExpected(current, rule.value(equals), rule.contains(equals));
}

bool FieldVisible(const QVariantMap& field, const QVariantMap& values)
{
    const QVariant visible = field.value(QStringLiteral("visible"));
    if (visible.typeId() == QMetaType::Bool && !visible.toBool())
        return false;
    return ConditionHolds(field.value(QStringLiteral("visibleWhen")), values);
}

bool FieldRequired(const QVariantMap& field, const QVariantMap& values)
{
    if (field.value(QStringLiteral("type")).toString() == QLatin1String("note"))
        return false;
    const QVariant requiredWhen = field.value(QStringLiteral("requiredWhen"));
    if (Truthy(requiredWhen))
        return ConditionHolds(requiredWhen, values);
    const QVariant required = field.value(QStringLiteral("required"));
    return required.typeId() == QMetaType::Bool && required.toBool();
}

}  // namespace form_rules

#include "forms/form_rules_controller.h"

#include "forms/field_checks.h"
#include "forms/field_values.h"
#include "forms/returned_values.h"
#include "forms/script_form_rules.h"
#include "forms/tag_form_rules.h"
#include "forms/value_reading.h"

QVariantMap FormRulesController::formInitialValues(const QVariantList& fields, const QVariantMap& stored) const
{
    return form_rules::InitialValues(fields, stored);
}

QVariantMap FormRulesController::formState(const QVariantList& fields, const QVariantMap& values) const
{
    return form_rules::FormState(fields, values);
}

QVariantMap FormRulesController::formReturnedValues(const QVariantList& fields, const QVariantMap& values) const
{
    return form_rules::ReturnedValues(fields, values);
}

QVariantMap FormRulesController::formValuesAfterPick(const QVariantMap& field, const QVariantMap& values,
                                                     const QVariant& value) const
{
    return form_rules::ValuesAfterPick(field, values, value);
}

QVariant FormRulesController::formOptionValue(const QVariant& option) const
{
    return form_rules::OptionValue(option);
}

int FormRulesController::formOptionIndex(const QVariantList& options, const QVariant& value) const
{
    return form_rules::OptionIndex(options, value);
}

bool FormRulesController::formSwitchValue(const QVariant& value) const
{
    return form_rules::AsBoolean(value);
}

QStringList FormRulesController::formListValue(const QVariant& value) const
{
    return form_rules::AsList(value);
}

QVariantMap FormRulesController::formNumberLimits(const QVariantMap& field) const
{
    return {{QStringLiteral("min"), form_rules::NumberValue(form_rules::Lowest(field))},
            {QStringLiteral("max"), form_rules::NumberValue(form_rules::Highest(field))}};
}

QVariantMap FormRulesController::tagFormState(const QVariantList& fields, const QVariantMap& values) const
{
    return form_rules::TagFormState(fields, values);
}

QVariant FormRulesController::tagFormTypedNumber(const QString& text) const
{
    return form_rules::TypedNumber(text);
}

int FormRulesController::tagFormOptionIndex(const QVariantList& options, const QVariant& value) const
{
    return form_rules::TagFormOptionIndex(options, value);
}

QVariantMap FormRulesController::scriptFormEmptyValues() const
{
    return form_rules::EmptyScriptFormValues();
}

QVariantMap FormRulesController::scriptFormValuesOf(const QVariantMap& values) const
{
    return form_rules::ScriptFormValuesOf(values);
}

bool FormRulesController::scriptFormHasScript(const QVariantMap& values) const
{
    return form_rules::HasScriptText(values);
}

bool FormRulesController::scriptFormTimeoutValid(const QVariantMap& values) const
{
    return form_rules::ScriptTimeoutValid(values);
}

int FormRulesController::scriptFormTypedTimeout(const QString& text) const
{
    return form_rules::TypedTimeout(text);
}

QVariantList FormRulesController::scriptFormOutputTypes() const
{
    return form_rules::ScriptOutputTypes();
}

int FormRulesController::scriptFormOutputTypeIndex(const QVariant& value) const
{
    return form_rules::ScriptOutputTypeIndex(value);
}

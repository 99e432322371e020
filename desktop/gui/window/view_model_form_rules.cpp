#include "window/view_model.h"

// The forms ask the form rules through the view model, the one object they see.

QVariantMap ViewModel::formInitialValues(const QVariantList& fields, const QVariantMap& stored) const
{
    return formRules.formInitialValues(fields, stored);
}

QVariantMap ViewModel::formState(const QVariantList& fields, const QVariantMap& values) const
{
    return formRules.formState(fields, values);
}

QVariantMap ViewModel::formReturnedValues(const QVariantList& fields, const QVariantMap& values) const
{
    return formRules.formReturnedValues(fields, values);
}

QVariantMap ViewModel::formValuesAfterPick(const QVariantMap& field, const QVariantMap& values,
                                           const QVariant& value) const
{
    return formRules.formValuesAfterPick(field, values, value);
}

QVariant ViewModel::formOptionValue(const QVariant& option) const
{
    return formRules.formOptionValue(option);
}

int ViewModel::formOptionIndex(const QVariantList& options, const QVariant& value) const
{
    return formRules.formOptionIndex(options, value);
}

bool ViewModel::formSwitchValue(const QVariant& value) const
{
    return formRules.formSwitchValue(value);
}

QStringList ViewModel::formListValue(const QVariant& value) const
{
    return formRules.formListValue(value);
}

QVariantMap ViewModel::formNumberLimits(const QVariantMap& field) const
{
    return formRules.formNumberLimits(field);
}

QVariantMap ViewModel::tagFormState(const QVariantList& fields, const QVariantMap& values) const
{
    return formRules.tagFormState(fields, values);
}

QVariant ViewModel::tagFormTypedNumber(const QString& text) const
{
    return formRules.tagFormTypedNumber(text);
}

int ViewModel::tagFormOptionIndex(const QVariantList& options, const QVariant& value) const
{
    return formRules.tagFormOptionIndex(options, value);
}

QVariantMap ViewModel::scriptFormEmptyValues() const
{
    return formRules.scriptFormEmptyValues();
}

QVariantMap ViewModel::scriptFormValuesOf(const QVariantMap& values) const
{
    return formRules.scriptFormValuesOf(values);
}

bool ViewModel::scriptFormHasScript(const QVariantMap& values) const
{
    return formRules.scriptFormHasScript(values);
}

bool ViewModel::scriptFormTimeoutValid(const QVariantMap& values) const
{
    return formRules.scriptFormTimeoutValid(values);
}

int ViewModel::scriptFormTypedTimeout(const QString& text) const
{
    return formRules.scriptFormTypedTimeout(text);
}

QVariantList ViewModel::scriptFormOutputTypes() const
{
    return formRules.scriptFormOutputTypes();
}

int ViewModel::scriptFormOutputTypeIndex(const QVariant& value) const
{
    return formRules.scriptFormOutputTypeIndex(value);
}

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The form rules as the window's forms ask for them: the protocol form (its
// fields are its type's schema entries), the links editor's tag form (fields
// the editor describes) and the script form. It holds no state; a form
// hands in its fields and values with each question.
class FormRulesController : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The protocol form.
    Q_INVOKABLE QVariantMap formInitialValues(const QVariantList& fields, const QVariantMap& stored) const;
    // {"shown", "required", "errors"} per field and "canSave", for the values.
    Q_INVOKABLE QVariantMap formState(const QVariantList& fields, const QVariantMap& values) const;
    Q_INVOKABLE QVariantMap formReturnedValues(const QVariantList& fields, const QVariantMap& values) const;
    Q_INVOKABLE QVariantMap formValuesAfterPick(const QVariantMap& field, const QVariantMap& values,
                                                const QVariant& value) const;
    Q_INVOKABLE QVariant formOptionValue(const QVariant& option) const;
    Q_INVOKABLE int formOptionIndex(const QVariantList& options, const QVariant& value) const;
    Q_INVOKABLE bool formSwitchValue(const QVariant& value) const;
    Q_INVOKABLE QStringList formListValue(const QVariant& value) const;
    // A number field's limits, {"min", "max"}.
    Q_INVOKABLE QVariantMap formNumberLimits(const QVariantMap& field) const;

    // The tag form: {"shown"} per field and "canSave".
    Q_INVOKABLE QVariantMap tagFormState(const QVariantList& fields, const QVariantMap& values) const;
    Q_INVOKABLE QVariant tagFormTypedNumber(const QString& text) const;
    Q_INVOKABLE int tagFormOptionIndex(const QVariantList& options, const QVariant& value) const;

    // The script form.
    Q_INVOKABLE QVariantMap scriptFormEmptyValues() const;
    Q_INVOKABLE QVariantMap scriptFormValuesOf(const QVariantMap& values) const;
    Q_INVOKABLE bool scriptFormHasScript(const QVariantMap& values) const;
    Q_INVOKABLE bool scriptFormTimeoutValid(const QVariantMap& values) const;
    Q_INVOKABLE int scriptFormTypedTimeout(const QString& text) const;
    Q_INVOKABLE QVariantList scriptFormOutputTypes() const;
    Q_INVOKABLE int scriptFormOutputTypeIndex(const QVariant& value) const;
};

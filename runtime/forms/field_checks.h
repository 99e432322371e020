#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// What a protocol form's values are checked against before Save: required
// fields filled while they are shown, numbers whole and within their field's
// limits. A mistyped or out-of-range number is shown to the user, never
// quietly replaced.
namespace form_rules {

// Nothing entered: a switch is never empty, a list is empty without items.
bool IsEmpty(const QVariantMap& field, const QVariant& value);
// A whole number within the field's limits.
bool NumberInRange(const QVariantMap& field, const QVariant& value);
// The message for a number outside NumberInRange.
QString NumberRangeMessage(const QVariantMap& field);

// The message under a field, or empty: only a shown field has one.
QString FieldError(const QVariantMap& field, const QVariantMap& values);
// Every field has a key and no message; a form without fields never saves.
bool CanSave(const QVariantList& fields, const QVariantMap& values);

// What the form shows for its values, each list in the order of fields:
// {"shown": [bool], "required": [bool], "errors": [text], "canSave": bool}.
QVariantMap FormState(const QVariantList& fields, const QVariantMap& values);

}  // namespace form_rules

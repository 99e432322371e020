#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The rules of the links editor's tag form, whose fields the editor
// describes ("key", "type": "text", "number", "decimal" or "combo",
// "required", "options", "visibleWhen"): when a field is shown, when Save may
// be pressed, and how typed text and stored choices are read.
namespace form_rules {

// Every required field that is shown holds a value of its kind; a required
// decimal left blank passes (only a typed value must be a number).
bool TagFormCanSave(const QVariantList& fields, const QVariantMap& values);

// {"shown": [bool] in the order of fields, "canSave": bool}.
QVariantMap TagFormState(const QVariantList& fields, const QVariantMap& values);

// What a number field stores for the typed text: the whole number it starts
// with, an emptied field 0.
QVariant TypedNumber(const QString& text);

// The option a combo shows for the stored value: its own, else the first.
int TagFormOptionIndex(const QVariantList& options, const QVariant& value);

}  // namespace form_rules

#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The values of a form built from a protocol type's schema: what each field
// starts with and how a stored value is read into it.
// A field is a schema entry: "key", "type" ("text", "number", "combobox",
// "switch", "multiselect", "note", ...), "default", "min", "max", "options".
namespace form_rules {

// A number field's limits: "min"/"max", else those of a 32-bit int.
double Lowest(const QVariantMap& field);
double Highest(const QVariantMap& field);

// A whole number (a number without fraction, or a text of digits with an
// optional sign), if the value is one.
std::optional<double> ParseWhole(const QVariant& value);

// What an option stores: its "value", else its "label"; a plain option is
// its own value.
QVariant OptionValue(const QVariant& option);
// The first option storing value (compared as text), or -1.
int OptionIndex(const QVariantList& options, const QVariant& value);

// The values once value was picked for field: a choice may carry further
// values to set with it ("onSelect": {choice: {key: value}}).
QVariantMap ValuesAfterPick(const QVariantMap& field, const QVariantMap& values, const QVariant& value);

// A list field's items: a list as it is, a text split at commas; blanks
// trimmed, empty and repeated items dropped.
QStringList AsList(const QVariant& value);

// A value already stored for a number field: one that does not parse, or lies
// outside the field's limits, is brought into them.
QVariant StoredNumber(const QVariantMap& field, const QVariant& value);

// The values a form starts with: the stored ones read into their fields,
// each field's default for the rest. Notes hold no value.
QVariantMap InitialValues(const QVariantList& fields, const QVariantMap& stored);

}  // namespace form_rules

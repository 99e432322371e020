#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// How a form reads the loose values it holds: the schemas and the QML forms
// hand over numbers, texts, booleans and lists under the same keys, so each
// is read the way a script reading the form would (a number as its text, a
// text as a number), and every form rule agrees on it.
namespace form_rules {

// No value at all, or an explicit null.
bool IsAbsent(const QVariant& value);
bool IsNumber(const QVariant& value);

// The value as text: a whole number without a fraction, a list joined by
// commas, a boolean as "true"/"false".
QString Text(const QVariant& value);
// Absent, or only blanks as text.
bool IsBlank(const QVariant& value);
// The value as a number: a text is read whole (blanks read as 0, hex and
// exponents as written); NaN when it is none.
double Number(const QVariant& value);
// Not blank, and a finite number once read as text.
bool IsNumeric(const QVariant& value);
// Whether the value counts as set: not absent, false, 0 or "".
bool Truthy(const QVariant& value);
// A switch's reading: a boolean as it is, "1", "true", "yes" and "on" (any
// case) as on, anything else as off.
bool AsBoolean(const QVariant& value);
// The whole number a text starts with ("12ab" reads 12), if any.
std::optional<double> LeadingWholeNumber(const QString& text);

// A number handed back to a form: an int where it fits one.
QVariant NumberValue(double number);

}  // namespace form_rules

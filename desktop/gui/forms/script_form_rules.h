#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The script form's six values ("scriptPath", "scriptCommand",
// "scriptInputs", "scriptTimeout", "scriptReturnType", "scriptEnabled"): what
// they start from, and what the form holds Save back for.
namespace form_rules {

inline constexpr int kDefaultScriptTimeoutMs = 3000;
// Output types: 0 JSON, 1 String, 2 Number, 3 Raw.
inline constexpr int kDefaultScriptReturnType = 1;
inline constexpr int kLastScriptReturnType = 3;

// No script: empty texts, the default time-out and output type, enabled.
QVariantMap EmptyScriptFormValues();
// The six values of a map, the empty form's where it has none.
QVariantMap ScriptFormValuesOf(const QVariantMap& values);
// A path, command or inputs is written (more than blanks).
bool HasScriptText(const QVariantMap& values);
// The time-out is a number above 0.
bool ScriptTimeoutValid(const QVariantMap& values);
// Typed time-out text: the whole number it starts with, at least 1 and at
// most the largest int.
int TypedTimeout(const QString& text);

// The output type choices, {"label", "value"} in the order of their values.
QVariantList ScriptOutputTypes();
// The choice for a stored output type; String for one it does not know.
int ScriptOutputTypeIndex(const QVariant& value);

}  // namespace form_rules

#pragma once

#include <QString>

#include <optional>

// How stored value texts are classified and read back as numbers.
namespace SqlValueTypes {

inline const QString kInteger = QStringLiteral("integer");
inline const QString kFloat = QStringLiteral("float");
inline const QString kBoolean = QStringLiteral("boolean");
inline const QString kJsonObject = QStringLiteral("json_object");
inline const QString kJsonArray = QStringLiteral("json_array");
inline const QString kString = QStringLiteral("string");

// "integer", "float", "boolean", "json_object", "json_array" or "string".
QString Detect(const QString& value);

bool IsNumeric(const QString& type);

// The number in text: read as Qt reads it, else in the C locale, else in
// the default locale; nothing when none of them accepts it.
std::optional<double> ParseNumber(const QString& text);

}  // namespace SqlValueTypes

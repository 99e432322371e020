#pragma once

#include "sparkplug_payload.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// Names of the Sparkplug data types offered for metrics and the conversion of
// a value text into a typed metric value. Stateless; callable from any thread.
namespace SparkplugMetricCodec {

// The 13 offered type names, in the order of their numbers 1 to 13.
QStringList DataTypes();

// The table name for 1 to 13, "Unknown" otherwise.
QString DataTypeName(Sparkplug::DataType type);

// The type whose name equals the trimmed text ignoring case; Unknown when none.
Sparkplug::DataType DataTypeFromName(const QString& name);

// Converts text into a value of the given type (qlonglong for signed
// integers, qulonglong for unsigned ones and DateTime, float, double, bool,
// QString). On failure returns false, leaves out unchanged (Double excepted:
// it always receives the conversion's result) and describes the refusal in
// error when that is not null.
bool ParseValue(const QString& text, Sparkplug::DataType type, QVariant* out, QString* error);

}  // namespace SparkplugMetricCodec

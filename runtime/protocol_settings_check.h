#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace runtime {

// The reason a protocol entry's settings are refused as its type's form
// would refuse them: "CustomData" or "ConnectionData" that is not an object,
// or a setting under either that breaks its field's rule (a number out of
// range or not a number, a required field without a default left empty, an
// option not offered, a list or an object for a single value). Names the
// setting, the protocol and the rule; nothing when the form would take
// every setting, or the type has no form (staging refuses an unknown type).
std::optional<QString> RefusedFormSetting(const QString& name, const QJsonObject& entry);

// The reason of the first check alone: "CustomData" or "ConnectionData"
// that is not an object, which folding them into one would hide.
std::optional<QString> SettingsNotAnObject(const QString& name, const QJsonObject& entry);

// The first such reason among the entries of a protocol map.
std::optional<QString> FirstRefusedFormSetting(const QJsonObject& protocols);

}  // namespace runtime

#pragma once

#include <QString>
#include <QVariantMap>

// What a protocol's settings must satisfy before the view model hands them to
// the runtime, whoever filled them in (the form, a scan result, a hand-edited
// call): names and texts the rest of the system can carry, and choices the
// protocol's form offers.
namespace protocol_form_values {

inline constexpr int kMaxNameLength = 128;

// Empty when the name can be stored; otherwise the message for the user.
// Link targets join a protocol name and a tag name with "::", so a name that
// holds it would be read back as other names.
QString NameProblem(const QString& name);

// Empty when every value fits its field of the type's form schema; otherwise
// the message for the user. Keys the schema does not list are only held to
// the text limit.
QString ValuesProblem(const QString& protocolType, const QVariantMap& config);

}  // namespace protocol_form_values

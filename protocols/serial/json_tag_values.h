#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace Protocols {

// The text a tag takes from a JSON member value: a string as it is, a number
// or a boolean as its JSON text ("12.5", "true"); null, arrays and objects
// give the empty text.
QString JsonValueText(const QJsonValue& value);

// The compact one-member object {"member":"value"} that carries a tag value
// to a peer, without a terminator.
QByteArray EncodeTagValue(const QString& member, const QString& value);

}  // namespace Protocols

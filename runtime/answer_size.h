#pragma once

#include "secret_fields.h"

#include <QJsonObject>

namespace runtime {

// An upper estimate of the bytes of the largest answer that carries this
// protocol map (configuration.get with its secrets turned into references,
// protocols.list with names and states added), framing included, so that a
// configuration the service cannot send back is refused before it is taken.
qint64 LargestAnswerBytes(const QJsonObject& protocols, const SecretFieldCatalog& catalogue);

}  // namespace runtime

#pragma once

#include "secret_fields.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace runtime {

// An upper estimate of the bytes of the largest answer that carries this
// protocol map (configuration.get with its secrets turned into references,
// protocols.list with names and states added), framing included, so that a
// configuration the service cannot send back is refused before it is taken.
qint64 LargestAnswerBytes(const QJsonObject& protocols, const SecretFieldCatalog& catalogue);

// Why a live set of these protocols would be refused: its largest answer
// exceeds limitBytes. Nothing when it fits or when limitBytes is not positive.
std::optional<QString> AnswerLimitExceeded(const QJsonObject& protocols, const SecretFieldCatalog& catalogue,
                                           qint64 limitBytes);

}  // namespace runtime

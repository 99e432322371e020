#pragma once

#include "secret_fields.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace runtime {

// An upper estimate of the bytes of the largest answer that carries a
// protocol map (configuration.get with its secrets turned into references,
// protocols.list with names and states added), framing included, so that a
// configuration the service cannot send back is refused before it is taken.
// Each entry's size is kept with the entry: measuring a map again costs only
// the entries that changed, not the megabytes of those that did not.
class AnswerSizeEstimate {
public:
    qint64 LargestAnswerBytes(const QJsonObject& protocols, const SecretFieldCatalog& catalogue);

    // Why a live set of these protocols would be refused: its largest answer
    // exceeds limitBytes. Nothing when it fits or when limitBytes is not
    // positive.
    std::optional<QString> LimitExceeded(const QJsonObject& protocols, const SecretFieldCatalog& catalogue,
                                         qint64 limitBytes);

private:
    struct Measured {
        QJsonValue entry;
        qint64 bytes = 0;  // of "name":entry in compact JSON
    };

    QHash<QString, Measured> measured;
};

}  // namespace runtime

#pragma once

#include "protocol_data.h"
#include "secret_fields.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace runtime {

// An upper estimate of the bytes of the largest answer that carries these
// protocols (configuration.get with its secrets turned into references,
// protocols.list with names and states added), framing included, so that a
// configuration the service cannot send back is refused before it is taken.
// The protocols are measured as their JSON would be written, without writing
// it, and each one's size is kept with the data it was measured on: data that
// still shares its storage with that cannot have changed, so measuring a set
// again costs only the protocols that did. protocols hold no name twice.
class AnswerSizeEstimate {
public:
    qint64 LargestAnswerBytes(const QList<ProtocolData>& protocols, const SecretFieldCatalog& catalogue);

    // Why a live set of these protocols would be refused: its largest answer
    // exceeds limitBytes. Nothing when it fits or when limitBytes is not
    // positive.
    std::optional<QString> LimitExceeded(const QList<ProtocolData>& protocols, const SecretFieldCatalog& catalogue,
                                         qint64 limitBytes);

private:
    struct Measured {
        ProtocolData data;
        qint64 bytes = 0;  // of "name":entry in compact JSON
    };

    QHash<QString, Measured> measured;
};

}  // namespace runtime

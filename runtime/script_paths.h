#pragma once

#include "protocol_data.h"

#include <QList>
#include <QString>

#include <optional>

namespace runtime {

// The first script file that the protocols' tags or links name but that does
// not exist, as the reason to refuse them; nothing when every named script is
// a file. A script without a path is left to its command.
std::optional<QString> MissingScript(const QList<ProtocolData>& protocols);

}  // namespace runtime

#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace runtime {

// The first script file that a protocol map's tags or links name but that
// does not exist, as the reason to refuse the map; nothing when every named
// script is a file. A script without a path is left to its command.
std::optional<QString> MissingScript(const QJsonObject& protocols);

}  // namespace runtime

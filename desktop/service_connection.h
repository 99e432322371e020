#pragma once

#include "command_line_options.h"
#include "service_client.h"

#include <QtGlobal>

#include <optional>

namespace cli {

// Connects to the service of the options and says hello. Answers the largest
// frame the service accepts; on failure writes why and answers nothing: no
// service listening (for the machine's endpoint: not running or not
// installed), an endpoint no socket can have, or a connection the service
// closed unanswered, as it does for a user without a role.
std::optional<qint64> ConnectToService(ipc::ServiceClient& client, const CommandLineOptions& options);

}  // namespace cli

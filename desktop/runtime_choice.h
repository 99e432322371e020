#pragma once

#include "command_line_options.h"
#include "runtime_lock.h"
#include "service_client.h"

#include <QString>

#include <memory>

namespace cli {

// Whether a service owns the runtime, and the runtime lock when this process
// took it (only when no service is there). Holding the value holds the lock.
struct RuntimeChoice {
    ipc::ServiceAvailability availability = ipc::ServiceAvailability::Absent;
    std::unique_ptr<runtime::RuntimeLock> lock;
};

// --service-endpoint exactly as typed, or the machine's service socket.
QString ServiceEndpoint(const CommandLineOptions& options);

// Waits up to timeoutMs (plus one pause and probe) for a service that is
// starting; with none, tries the runtime lock in the endpoint's directory.
RuntimeChoice ChooseRuntime(const CommandLineOptions& options, int timeoutMs);

}  // namespace cli

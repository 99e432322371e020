#include "runtime_choice.h"

#include "service_paths.h"

namespace cli {

QString ServiceEndpoint(const CommandLineOptions& options)
{
    if (!options.serviceEndpoint.isEmpty())
        return options.serviceEndpoint;
    return runtime::ServicePaths::ForMachine().ipcEndpoint;
}

RuntimeChoice ChooseRuntime(const CommandLineOptions& options, int timeoutMs)
{
    runtime::ServicePaths paths = runtime::ServicePaths::ForMachine();
    paths.ipcEndpoint = ServiceEndpoint(options);
    const QString lockDirectory = paths.LockDirectory();
    const auto holderRuns = [lockDirectory] {
        const std::optional<qint64> pid = runtime::RuntimeLock::HolderPid(lockDirectory);
        return pid && runtime::IsProcessRunning(*pid);
    };

    RuntimeChoice choice;
    choice.availability = ipc::WaitForService(paths.ipcEndpoint, timeoutMs, holderRuns);
    if (choice.availability != ipc::ServiceAvailability::Absent)
        return choice;
    auto lock = std::make_unique<runtime::RuntimeLock>(lockDirectory);
    if (lock->TryAcquire()) {
        choice.lock = std::move(lock);
        return choice;
    }
    // A lock that failed while a live process is recorded in it is held by
    // that process; any other failure (permissions, file system) lets the
    // run go on without the lock.
    if (holderRuns())
        choice.availability = ipc::ServiceAvailability::Starting;
    return choice;
}

}  // namespace cli

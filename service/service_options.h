#pragma once

#include "authorization_policy.h"
#include "credential_store.h"
#include "service_arguments.h"
#include "service_paths.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace service {

// How one service process runs, built from its command line.
struct ServiceOptions {
    using CredentialStoreFactory =
        std::function<std::unique_ptr<CredentialStore>(const QString& stateDirectory, QString* error)>;

    runtime::ServicePaths paths = runtime::ServicePaths::ForMachine();
    QString formConfigsDirectory;
    std::chrono::milliseconds shutdownDeadline{30000};
    std::chrono::milliseconds checkpointInterval{86400000};
    std::chrono::milliseconds sessionRetryMax{60000};
    ipc::AuthorizationPolicy accessPolicy;
    QString ipcGroup;
    // Empty: the machine credential store in the state directory.
    CredentialStoreFactory credentialStoreFactory;
    // A listening IPC socket the service manager handed over; -1 for none.
    int activatedIpcSocket = -1;
    // The wake socket when the service answers wakes (empty otherwise); it
    // gets the --ipc-group group as the IPC socket does.
    QString wakeSocket;
};

// The defaults changed by the command line; the form schemas default to
// "form_configs" beside the program.
ServiceOptions BuildOptions(const Arguments& arguments);

// Files the service names inside its directories.
QString SessionFilePath(const runtime::ServicePaths& paths);
QString AccessFilePath(const runtime::ServicePaths& paths);
// The logs and the files drivers make for themselves go under the state
// directory, which is made private first.
void UseStateDirectory(const runtime::ServicePaths& paths);

}  // namespace service

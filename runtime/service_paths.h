#pragma once

#include <QString>

namespace runtime {

// The three places the background service works in. Every component that
// touches the service's files derives its paths from one value of this type,
// so a --state-root start moves all of them together.
struct ServicePaths {
    QString configDirectory;  // configuration.json, access.json, scripts
    QString stateDirectory;   // last-known-good copy, credential store, session.ini, logs
    QString ipcEndpoint;      // the service's local socket

    // /etc/korvane, /var/lib/korvane and /run/korvane/service.sock.
    static ServicePaths ForMachine();
    // root/config, root/state and root/service.sock (the socket lies in root).
    static ServicePaths UnderRoot(const QString& root);

    // Absolute directory of the socket; the runtime lock lies there.
    QString LockDirectory() const;
    QString ConfigurationFile() const;
    QString BackupFile() const;
};

}  // namespace runtime

#pragma once

#include <QString>
#include <QStringList>

namespace service {

// Listening sockets the service manager opened for this process
// (LISTEN_PID/LISTEN_FDS), matched to the IPC and wake endpoints by the path
// each one is bound to; -1 where the manager handed none over.
struct ActivatedSockets {
    int ipc = -1;
    int wake = -1;
    // Descriptors that matched neither endpoint: closed, described for the log.
    QStringList closed;
};

// Takes the handed-over descriptors once: the variables are cleared so no
// child process believes they were meant for it.
ActivatedSockets TakeActivatedSockets(const QString& ipcEndpoint, const QString& wakeEndpoint);

}  // namespace service

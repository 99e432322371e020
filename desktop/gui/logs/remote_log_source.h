#pragma once

#include "ipc_messages.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace ipc {
class RemoteRuntime;
}

namespace gui {

// The log text of one logs.query answer. A failed query reads as one error
// line in the log format, so the logs window says the logs could not be
// read instead of showing an empty period.
QString LogTextFromAnswer(const ipc::Response& answer, const QDateTime& now);

// Routes every log query of this process to the attached service.
void InstallRemoteLogSource(ipc::RemoteRuntime& remote);

}  // namespace gui

#pragma once

#include <QString>

// The service's endpoint is a path in the file system. QLocalSocket and
// QLocalServer read a name without a leading slash as one under the temporary
// directory, and a path longer than the socket address holds cannot be bound
// or reached at all: both ends check a path before they use it.
namespace ipc {

// The longest socket path the address holds, in bytes of the file name.
qsizetype MostEndpointBytes();

// Why endpoint cannot be a socket path (not absolute, or too long for the
// address); empty when it can.
QString EndpointProblem(const QString& endpoint);

}  // namespace ipc

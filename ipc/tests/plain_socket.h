#pragma once

#include <QString>

// Unix stream sockets without Qt, for peers whose reads the test controls.
namespace PlainSocket {

// A blocking socket connected to path, or -1.
int Connect(const QString& path);
// Leaves a socket file at path with nobody listening, as a crashed service does.
bool LeaveStale(const QString& path);

}  // namespace PlainSocket

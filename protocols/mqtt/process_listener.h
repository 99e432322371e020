#pragma once

#include <QtGlobal>

// Whether a process holds a listening TCP socket (IPv4 or IPv6) on a port:
// that something accepts on the port does not say it is this process.
// Without /proc to look in, the answer is true.
bool ProcessListensOnTcpPort(qint64 pid, quint16 port);

#pragma once

#include "service_paths.h"

#include <QString>

namespace service {

// Makes the configuration, state and socket directories before anything of
// the service writes, so that a root or endpoint it cannot use ends the start
// with a message naming the path, before a log or a lock is opened anywhere.
// Missing directories are made private, except the socket's own one, which
// other local users must be able to enter.
bool PrepareDirectories(const runtime::ServicePaths& paths, QString* error);

}  // namespace service

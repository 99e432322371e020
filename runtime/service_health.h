#pragma once

#include <QJsonObject>

namespace runtime {

// The runtime's state at a glance: the session and the protocols by status.
struct ServiceHealth {
    bool userLoggedIn = false;
    int protocols = 0;     // every live protocol
    int connected = 0;     // status 1
    int disconnected = 0;  // status 0
    int error = 0;         // status 2; other values count in protocols only

    QJsonObject ToJson() const;
};

}  // namespace runtime

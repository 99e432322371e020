#pragma once

#include <QJsonObject>
#include <QString>

namespace runtime {

// The runtime's state at a glance: the session, the protocols by status and
// whether the log files take what is logged.
struct ServiceHealth {
    bool userLoggedIn = false;
    int protocols = 0;     // every live protocol
    int connected = 0;     // status 1
    int disconnected = 0;  // status 0
    int error = 0;         // status 2; other values count in protocols only
    QString logWriteError;  // why log lines are being lost; empty while they are written

    QJsonObject ToJson() const;
};

}  // namespace runtime

#pragma once

#include "peer_call.h"
#include "sql_connection_settings.h"

#include <QSqlError>
#include <QString>

#include <functional>
#include <memory>

// One attempt to open a database connection, made on a thread of its own
// (see Protocols::PeerCall): a server that takes the connection and then
// says nothing holds up that thread alone, for the connect time-out, never
// the protocol's thread and the protocols that share it. The connection is
// opened and closed on that thread and never registered with Qt's list of
// connections, which the process's end takes down while the attempt may
// still wait; the caller learns only whether the server let it in.
class SqlConnectAttempt {
public:
    // Called on the attempt's thread, unless the attempt was abandoned: the
    // error is not valid when the connection opened.
    using Done = std::function<void(bool opened, const QSqlError& error)>;

    static std::shared_ptr<SqlConnectAttempt> Start(const SqlConnectionSettings::Connection& target, Done done);
    SqlConnectAttempt(const SqlConnectAttempt&) = delete;
    SqlConnectAttempt& operator=(const SqlConnectAttempt&) = delete;

    // Once it returns, done is not called: an attempt still waiting on its
    // server is left to end on its own. Waits at most for a done call under
    // way, never for the server.
    void Abandon();

private:
    struct Opened {
        bool opened = false;
        QSqlError error;
    };
    SqlConnectAttempt() = default;

    std::shared_ptr<Protocols::PeerCall<Opened>> call;
};

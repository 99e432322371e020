// The node-opcua peer (one of the npm test peers installed before the tests run), run as a child process
// whose JSON lines the test reads while its own event loop (and server) keeps running.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <functional>

#include "npm_peers.h"

namespace ua {
class Server;
}

namespace uastack_test {

class NodePeer {
public:
    NodePeer(const QString &script, const QStringList &arguments);
    ~NodePeer();

    // The next JSON line that passes the test, waiting up to timeout_ms while serving server.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject &)> &match, int timeout_ms,
                                       ua::Server *server = nullptr);
    void kill();
    QString output() const { return m_output; }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QString m_output;
};

}  // namespace uastack_test

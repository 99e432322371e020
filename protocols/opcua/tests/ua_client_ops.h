// The node-opcua client of ua_client_ops.js, run as a child process: the test reads its JSON lines
// while its own event loop (and the driver on it) keeps running.
#pragma once

#include <QJsonObject>
#include <QTcpServer>
#include <memory>
#include <string>

#include "node_peer.h"

namespace opcua_test {

inline std::unique_ptr<uastack_test::NodePeer> RunClient(const QString& url, const QStringList& operations)
{
    return std::make_unique<uastack_test::NodePeer>(QStringLiteral(OPCUA_TEST_DIR "/ua_client_ops.js"),
                                                    QStringList{url} + operations);
}

// The next line of that operation (or the client's error line).
inline std::optional<QJsonObject> Step(uastack_test::NodePeer& client, const QString& op, int timeout_ms = 30000)
{
    return client.waitFor([&op](const QJsonObject& o) { return o["op"] == op || o["op"] == "error"; }, timeout_ms);
}

inline quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

}  // namespace opcua_test

// Peers and probes for the OPC UA client driver's tests: the pinned node-opcua server with its JSON
// lines, a driver made through the registry on the test's thread with its values and statuses
// recorded, and free ports.
#pragma once

#include "driver_recorder.h"
#include "node_peer.h"
#include "protocol_if.h"
#include "ua_client_ops.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace OpcUaTest {

using opcua_test::FreePort;
QString Url(quint16 port);

// driver_peer_server.js on 127.0.0.1 at port; Start() waits until it listens.
class PeerServer {
public:
    PeerServer(quint16 port, const QJsonObject& options = {});
    bool Start();
    // The next line holding every member of wanted, waiting up to timeout_ms.
    std::optional<QJsonObject> WaitFor(const QJsonObject& wanted, int timeout_ms = 10000);
    // Every line read so far (WaitFor reads on).
    QStringList Lines() const;
    // The lines printed so far that hold key, read without waiting.
    QList<QJsonObject> LinesWith(const QString& key);
    void Kill() { peer.kill(); }

private:
    uastack_test::NodePeer peer;
};

using TestSupport::ValueEvent;

// A protocol of the given type made through the registry, living on the test's thread; a status counts
// once it was reported at all, and sessions with a peer get ten seconds.
class Driver : public TestSupport::DriverRecorder {
public:
    Driver(ProtocolType type, const QString& name, const QMap<QString, QVariant>& settings,
           const QMap<QString, QString>& tagNodes, const QString& initialValue = QString());
    bool WaitForStatus(const QString& status, int timeout_ms = 10000) const;
    bool WaitForValue(const QString& tag, const QString& value, int timeout_ms = 10000) const
    {
        return DriverRecorder::WaitForValue(tag, value, timeout_ms);
    }
};

// Mirrored error lines "protocol: message (details)" and Qt warnings that hold text.
bool WaitForError(const QString& text, int count = 1, int timeout_ms = 10000);
bool WaitForWarning(const QString& text, int timeout_ms = 10000);

}  // namespace OpcUaTest

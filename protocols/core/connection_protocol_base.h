#pragma once

#include "protocol_base.h"

// A protocol base for drivers that hold an explicit connection object: they
// release it on disconnect and report errors to the event log under the
// protocol's type name.
class ConnectionProtocolBase : public ProtocolBase {
    Q_OBJECT

public:
    ConnectionProtocolBase(const ProtocolData& data, QObject* parent);

protected:
    // Close and drop the connection object.
    virtual void ReleaseConnection() = 0;

    // Sets connected, cancels the reconnect schedule and reports "Connected".
    void MarkConnected();
    // Logs an error; the connection state does not change.
    void ReportError(const QString& message, const QString& details, const QString& code);
    // Logs an error, then goes through the disconnect (and reconnect).
    void ConnectionFailed(const QString& message, const QString& details, const QString& code);

    void HandleDisconnectEvent() override;
};

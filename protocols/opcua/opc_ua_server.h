// The "OPC UA Server" protocol type: the gateway serves its tags as OPC UA variables, one String node per
// tag below one object named after the protocol. Values that clients write enter the gateway as tag
// updates; values that links deliver are written into the nodes for clients to read and subscribe to.
#pragma once

#include <memory>

#include "protocol_base.h"

struct OpcUaServerImpl;

class OpcUaServer : public ProtocolBase {
    Q_OBJECT

public:
    OpcUaServer(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~OpcUaServer() override;

    // A value an OPC UA client wrote into the tag's node; called by the node's write callback.
    void OnServerTagWritten(const QString& tag, const QString& value);

public slots:
    // One pass of the server's loop: sampling, publishing and time-outs; never waits.
    void IterateServer();

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleDisconnectEvent() override;
    void HandleConnectEvent() override;

private:
    bool InitiateServer();
    // Brings the variable nodes in line with the protocol's tags.
    void SyncTagNodes();
    void LogError(const QString& message, const QString& code, const QString& details) const;

    std::unique_ptr<OpcUaServerImpl> impl;
};

#pragma once

#include "protocol_base.h"

#include "ua_client.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace ua {
class ClientNode;
}

// The OPC UA client protocol: one session with one server, one monitored
// item per tag on a single shared subscription, and writes converted to the
// data type each node declares. The client object is built anew for every
// connect attempt, so every attempt reads the settings again.
class OpcUaClient : public ProtocolBase {
    Q_OBJECT

public:
    enum class TokenKind { Anonymous = 0, UserName = 1, Certificate = 2 };

    OpcUaClient(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~OpcUaClient() override;

    // "Certificate" and "Username & Password" exactly; every other text is anonymous.
    static TokenKind GetTokenPolicyByStr(const QString& text);

protected:
    bool event(QEvent* event) override;
    void WriteToTag(QString tag, QString value) override;
    void HandleDisconnectEvent() override;
    void HandleConnectEvent() override;

    // Builds a new client object and asks the server for its endpoints; false
    // when the client's certificate folders cannot be prepared.
    bool InitiateClient();
    // Application identity, session time-out and the prepared PKI folders.
    bool SetParameters(ua::Client::Pki& pki);

    // Tests look at the identity and PKI settings handed to it.
    std::unique_ptr<ua::Client> client;

private slots:
    void ProtocolDataChanged();
    void Connected();
    void Disconnected();
    void HandleError(ua::StatusCode status);
    void ReadValue(const QString& tag, const QVariant& value);
    void EndpointsRequestFinished(const QList<ua::EndpointDescription>& endpoints, ua::StatusCode status);

private:
    // Drops the client object and its nodes.
    void ReleaseClient();
    void LogError(const QString& message, const QString& code, const QString& details);
    QString NodeIdOf(const QString& tag) const;
    void WriteAsDataType(ua::ClientNode* node, const QString& tag, const QString& value);

    // The nodes of the latest subscribing pass; replaced by the next pass so a
    // tag never hears from nodes of an earlier one.
    std::vector<std::unique_ptr<ua::ClientNode>> monitoredNodes;
};

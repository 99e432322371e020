// Construction, the connection's states, subscribing the tags and writes of
// the OPC UA client.
#include "opc_ua_client.h"

#include "opc_ua_endpoint_choice.h"
#include "opc_ua_value_text.h"
#include "opc_ua_write_value.h"

#include "log_manager.h"
#include "ua_client_node.h"

#include <QDebug>
#include <QEvent>
#include <QUrl>

namespace {

const QString kIpKey = QStringLiteral("Ip");
const QString kUserKey = QStringLiteral("User");
const QString kPassKey = QStringLiteral("Pass");
const QString kCertificatePathKey = QStringLiteral("CertificatePath");
const QString kKeyPathKey = QStringLiteral("KeyPath");
const QString kSecurityPolicyKey = QStringLiteral("SecurityPolicy");
const QString kSecurityModeKey = QStringLiteral("SecurityMode");
const QString kAuthTypeKey = QStringLiteral("AuthType");
const QString kVariableKey = QStringLiteral("Variable");

// The PKI folders a setting may name instead of the default below the PKI directory.
const std::pair<QString, QString ua::Client::Pki::*> kPkiFolderKeys[] = {
    {QStringLiteral("TrustListDir"), &ua::Client::Pki::trustListDir},
    {QStringLiteral("RevocationListDir"), &ua::Client::Pki::revocationListDir},
    {QStringLiteral("IssuerListDir"), &ua::Client::Pki::issuerListDir},
    {QStringLiteral("IssuerRevocationListDir"), &ua::Client::Pki::issuerRevocationListDir},
};

constexpr double kPublishingIntervalMs = 1000;

QString Code(ua::StatusCode status)
{
    return QString::number(status);
}

QString TagAndNode(const QString& tag, const QString& node)
{
    return QStringLiteral("tag=%1 node=%2").arg(tag, node);
}

}  // namespace

// Referenced from the library's link options, so that static linking keeps
// this registration.
extern "C" const bool korvane_opcua_client_registered =
    ProtocolIf::RegisterDriver<OpcUaClient>(ProtocolType::OpcUaClient, QStringLiteral("OPC UA Client"));

OpcUaClient::OpcUaClient(const ProtocolData& data, QObject* parent)
    : ProtocolBase(data, parent)
{
    qRegisterMetaType<QList<ua::EndpointDescription>>();
    qRegisterMetaType<ua::StatusCode>("ua::StatusCode");
    protocolData.type = ProtocolType::OpcUaClient;
    NormalizeData(protocolData);
    connect(this, &ProtocolBase::ProtocolDataChanged, this, &OpcUaClient::ProtocolDataChanged);
}

void OpcUaClient::NormalizeData(ProtocolData& data)
{
    ProtocolBase::NormalizeData(data);
    data.SetMissingCustomProtocolData({{kSecurityPolicyKey, QStringLiteral("None")},
                                       {kSecurityModeKey, QStringLiteral("None")},
                                       {kAuthTypeKey, QStringLiteral("Anonymous")}});
    data.icon = QStringLiteral("qrc:/images/images/opc_ua.png");
}

OpcUaClient::~OpcUaClient()
{
    monitoredNodes.clear();
    client.reset();
}

bool OpcUaClient::event(QEvent* event)
{
    // The client object's timers cannot follow it to another thread, and
    // this is the last event on the old one.
    if (event->type() == QEvent::ThreadChange)
        ReleaseClient();
    return ProtocolBase::event(event);
}

void OpcUaClient::ReleaseClient()
{
    monitoredNodes.clear();
    if (!client)
        return;
    // A session the object still held ends with it; its disconnected signal
    // would never come, so the disconnect is handled here.
    const bool hadSession = client->state() != ua::Client::State::Disconnected;
    client->disconnect(this);
    client.reset();
    if (hadSession)
        Disconnected();
}

OpcUaClient::TokenKind OpcUaClient::GetTokenPolicyByStr(const QString& text)
{
    if (text == QLatin1String("Certificate"))
        return TokenKind::Certificate;
    if (text == QLatin1String("Username & Password"))
        return TokenKind::UserName;
    return TokenKind::Anonymous;
}

void OpcUaClient::HandleConnectEvent()
{
    if (client && client->state() == ua::Client::State::Connected)
        return;
    InitiateClient();
}

void OpcUaClient::HandleDisconnectEvent()
{
    if (client && client->state() != ua::Client::State::Disconnected)
        client->disconnectFromEndpoint();
}

bool OpcUaClient::InitiateClient()
{
    ReleaseClient();
    client = std::make_unique<ua::Client>();
    connect(client.get(), &ua::Client::connected, this, &OpcUaClient::Connected);
    connect(client.get(), &ua::Client::disconnected, this, &OpcUaClient::Disconnected);
    connect(client.get(), &ua::Client::connectError, this, &OpcUaClient::HandleError);
    connect(client.get(), &ua::Client::endpointsRequestFinished, this,
            [this](const QList<ua::EndpointDescription>& endpoints, ua::StatusCode status, const QString&) {
                EndpointsRequestFinished(endpoints, status);
            });

    const QMap<QString, QVariant>& settings = protocolData.customData;
    ua::Client::Authentication authentication;
    ua::Client::Pki pki;
    switch (GetTokenPolicyByStr(settings.value(kAuthTypeKey).toString())) {
    case TokenKind::UserName:
        authentication.kind = ua::Client::Authentication::Kind::UserName;
        authentication.userName = settings.value(kUserKey).toString();
        authentication.password = settings.value(kPassKey).toString();
        if (!SetParameters(pki))
            return false;
        client->setAuthentication(authentication);
        break;
    case TokenKind::Certificate:
        authentication.kind = ua::Client::Authentication::Kind::Certificate;
        pki.certificateFile = settings.value(kCertificatePathKey).toString();
        pki.privateKeyFile = settings.value(kKeyPathKey).toString();
        if (!SetParameters(pki))
            return false;
        for (const auto& [key, folder] : kPkiFolderKeys)
            if (settings.contains(key))
                pki.*folder = settings.value(key).toString();
        client->setPkiConfiguration(pki);
        client->setAuthentication(authentication);
        break;
    case TokenKind::Anonymous:
        break;
    }
    client->requestEndpoints(QUrl(settings.value(kIpKey).toString(), QUrl::TolerantMode).toString());
    return true;
}

void OpcUaClient::EndpointsRequestFinished(const QList<ua::EndpointDescription>& endpoints, ua::StatusCode status)
{
    if (status != ua::Status::Good) {
        qWarning().noquote() << "Failed to fetch endpoints:" << ua::statusName(status);
        LogError(QStringLiteral("Failed to fetch endpoints"), Code(status),
                 QStringLiteral("OPC UA endpoint request failed"));
        // No server answered: the disconnect handling starts the reconnect attempts.
        Disconnected();
        return;
    }
    const qsizetype chosen = OpcUaEndpointChoice::Choose(
        endpoints, protocolData.customData.value(kSecurityPolicyKey).toString(),
        protocolData.customData.value(kSecurityModeKey).toString());
    if (chosen < 0) {
        qWarning("No matching endpoint found.");
        LogError(QStringLiteral("No matching endpoint found"), QString(),
                 QStringLiteral("OPC UA endpoint selection failed"));
        return;
    }
    client->connectToEndpoint(endpoints[chosen]);
}

void OpcUaClient::Connected()
{
    protocolData.SetConnected(true);
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Connected"), false);
    CancelReconnectAttempts();
    ProtocolDataChanged();
}

void OpcUaClient::Disconnected()
{
    monitoredNodes.clear();
    protocolData.SetConnected(false);
    CheckIfDisconnectionWasFromUser();
}

void OpcUaClient::HandleError(ua::StatusCode status)
{
    LogError(QStringLiteral("OPC UA connection error"), Code(status), ua::statusName(status));
}

void OpcUaClient::ProtocolDataChanged()
{
    if (!protocolData.IsConnected() || !client)
        return;
    protocolData.changed = false;
    monitoredNodes.clear();
    for (auto it = protocolData.tags.cbegin(); it != protocolData.tags.cend(); ++it) {
        const QString tag = it.key();
        std::unique_ptr<ua::ClientNode> node(client->node(NodeIdOf(tag)));
        if (!node) {
            qWarning().noquote() << "Node not found:" << tag;
            continue;
        }
        connect(node.get(), &ua::ClientNode::attributeUpdated, this,
                [this, tag](ua::AttributeId attribute, const QVariant& value) {
                    if (attribute == ua::AttributeId::Value)
                        ReadValue(tag, value);
                });
        connect(node.get(), &ua::ClientNode::enableMonitoringFinished, this,
                [tag](ua::AttributeId, ua::StatusCode status) {
                    if (status == ua::Status::BadNodeIdUnknown)
                        qWarning().noquote() << "Node not found:" << tag;
                });
        node->enableMonitoring(ua::AttributeId::Value, kPublishingIntervalMs);
        monitoredNodes.push_back(std::move(node));
    }
}

void OpcUaClient::ReadValue(const QString& tag, const QVariant& value)
{
    const auto it = protocolData.tags.find(tag);
    if (it == protocolData.tags.end())
        return;
    ReceivedData(OpcUaValueText::Of(value), *it);
}

void OpcUaClient::WriteToTag(QString tag, QString value)
{
    if (!client || client->state() != ua::Client::State::Connected) {
        qWarning("Client not connected.");
        LogError(QStringLiteral("Write failed: OPC UA client not connected"), QString(), QString());
        return;
    }
    const QString nodeId = NodeIdOf(tag);
    ua::ClientNode* node = client->node(nodeId);
    if (!node) {
        qWarning().noquote() << "Node not found:" << tag;
        LogError(QStringLiteral("Write failed: node not found"), QString(), TagAndNode(tag, nodeId));
        return;
    }
    // Owned by the client object, so a write still running when it is
    // replaced ends with it; otherwise released once the write is answered.
    node->setParent(client.get());
    connect(node, &ua::ClientNode::attributeRead, this,
            [this, node, tag, value] { WriteAsDataType(node, tag, value); });
    node->readAttributes({ua::AttributeId::DataType});
}

void OpcUaClient::WriteAsDataType(ua::ClientNode* node, const QString& tag, const QString& value)
{
    const QString nodeId = node->nodeId().toString();
    const ua::StatusCode readStatus = node->attributeError(ua::AttributeId::DataType);
    if (readStatus == ua::Status::BadNodeIdUnknown) {
        qWarning().noquote() << "Node not found:" << tag;
        LogError(QStringLiteral("Write failed: node not found"), QString(), TagAndNode(tag, nodeId));
        node->deleteLater();
        return;
    }
    if (ua::isBad(readStatus)) {
        LogError(QStringLiteral("Write failed: OPC UA server refused the write"), Code(readStatus),
                 TagAndNode(tag, nodeId));
        node->deleteLater();
        return;
    }
    const QString dataType = node->attribute(ua::AttributeId::DataType).toString();
    const OpcUaWriteValue::Converted converted = OpcUaWriteValue::Convert(dataType, value);
    const QString typeDetails = QStringLiteral("tag=%1 type=%2").arg(tag, dataType);
    if (converted.outcome == OpcUaWriteValue::Outcome::Unsupported) {
        qWarning().noquote() << "Unsupported data type:" << dataType;
        LogError(QStringLiteral("Write failed: unsupported OPC UA data type"), QString(), typeDetails);
        node->deleteLater();
        return;
    }
    if (converted.outcome == OpcUaWriteValue::Outcome::Invalid) {
        LogError(QStringLiteral("Write failed: invalid value for OPC UA data type"), QString(), typeDetails);
        node->deleteLater();
        return;
    }
    connect(node, &ua::ClientNode::attributeWritten, this,
            [this, node, tag, nodeId](ua::AttributeId, ua::StatusCode status) {
                if (ua::isBad(status))
                    LogError(QStringLiteral("Write failed: OPC UA server refused the write"), Code(status),
                             TagAndNode(tag, nodeId));
                node->deleteLater();
            });
    if (!node->writeValueAttribute(converted.value, converted.type)) {
        LogError(QStringLiteral("Write failed: invalid value for OPC UA data type"), QString(), typeDetails);
        node->deleteLater();
    }
}

QString OpcUaClient::NodeIdOf(const QString& tag) const
{
    return protocolData.tags.value(tag).customData.value(kVariableKey).toString();
}

void OpcUaClient::LogError(const QString& message, const QString& code, const QString& details)
{
    LogManager::Instance()->logError(protocolData.name, TypeDisplayName(), message, code, details);
}

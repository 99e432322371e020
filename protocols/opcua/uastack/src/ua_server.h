// An OPC UA server: an address space with the standard nodes, served over UA TCP with security policy
// None and anonymous sessions. It has no threads or timers of its own: network events arrive through
// the Qt event loop of the thread that owns it, and iterate() runs the timed work (sampling, publishing,
// time-outs) without blocking.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>

#include "ua_address_space.h"
#include "ua_namespace_zero.h"
#include "ua_server_channel.h"
#include "ua_server_config.h"
#include "ua_session.h"

class QTcpServer;
class QTcpSocket;

namespace ua {

struct VariableAttributes {
    LocalizedText displayName;
    LocalizedText description;
    NodeId dataType = NodeId(0, Id::BaseDataType);
    int32_t valueRank = -1;
    uint8_t accessLevel = k_access_current_read;
    Variant value;  // the initial value of a variable that keeps its own
};

class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(ServerConfig config = {}, QObject *parent = nullptr);
    ~Server() override;

    ServerConfig &config() { return m_config; }
    AddressSpace &addressSpace() { return m_space; }

    // The index of the namespace; an URI already present keeps its index. 0 is the standard namespace,
    // 1 the server's application URI, the first added one 2.
    uint16_t addNamespace(const QString &uri);
    QStringList namespaces() const { return m_identity.namespaces; }

    StatusCode addObjectNode(const NodeId &id, const NodeId &parent, const NodeId &reference_type,
                             const QualifiedName &browse_name, const LocalizedText &display_name,
                             const NodeId &type_definition = NodeId(0, Id::BaseObjectType));
    // A variable whose value the callbacks serve; context is handed to them.
    StatusCode addDataSourceVariableNode(const NodeId &id, const NodeId &parent, const NodeId &reference_type,
                                         const QualifiedName &browse_name, const NodeId &type_definition,
                                         const VariableAttributes &attributes, DataSource source, void *context);
    // A variable that keeps its value in the address space.
    StatusCode addVariableNode(const NodeId &id, const NodeId &parent, const NodeId &reference_type,
                               const QualifiedName &browse_name, const VariableAttributes &attributes);
    StatusCode deleteNode(const NodeId &id, bool delete_references);
    StatusCode setNodeContext(const NodeId &id, void *context);
    // A write by the program itself: no access or type check; a data source's write callback runs within.
    StatusCode writeValue(const NodeId &id, const Variant &value);
    DataValue readValue(const NodeId &id) const;

    // Listens on the configured address; Bad when the port is taken or the address is not local.
    StatusCode startup();
    // One pass of the timed work; never waits.
    void iterate();
    // Closes every connection and session and stops listening.
    void shutdown();

    bool running() const { return m_listener != nullptr; }
    uint16_t port() const { return m_port; }
    QString serverUrl() const;
    int channelCount() const { return static_cast<int>(m_channels.size()); }
    int sessionCount() const { return static_cast<int>(m_sessions.size()); }

    // For connections that do not come through the listener (fuzzing): a channel that writes to send.
    ServerChannel *attachChannel(ServerChannel::SendFunction send);
    void detachChannel(ServerChannel *channel);

    // Called by channels.
    void handleServiceMessage(ServerChannel *channel, uint32_t request_id, const QByteArray &body);
    void channelClosed(ServerChannel *channel);
    uint32_t nextChannelId() { return ++m_last_channel_id; }
    uint32_t nextTokenId() { return ++m_last_token_id; }
    int64_t nowMs() const { return m_clock.elapsed(); }

private:
    struct Connection;

    void acceptConnections();
    void removeClosedConnections();
    void closeSession(const NodeId &token);
    Session *sessionFor(ServerChannel *channel, const RequestHeader &header, StatusCode *status);
    // The request's session, or nothing after a fault has answered the request.
    Session *requireSession(ServerChannel *channel, uint32_t request_id, const RequestHeader &header);
    // Decodes a request that needs an activated session; null, the fault already sent, when it does not
    // decode or has no session.
    template <typename Request>
    Session *sessionRequest(ServerChannel *channel, uint32_t request_id, Decoder &d, Request *request);
    void runSubscriptions(int64_t now_ms);
    void answerPublish(Session &session, PublishResponse response);
    QList<EndpointDescription> endpoints(const QByteArray &requested_url) const;
    ApplicationDescription applicationDescription() const;

    // Services, one per request type.
    void serviceGetEndpoints(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceFindServers(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceCreateSession(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceActivateSession(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceCloseSession(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceRead(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceWrite(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceBrowse(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceBrowseNext(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceTranslate(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceCreateSubscription(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceModifySubscription(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceDeleteSubscriptions(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceCreateMonitoredItems(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceDeleteMonitoredItems(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void servicePublish(ServerChannel *channel, uint32_t request_id, Decoder &d);
    void serviceRepublish(ServerChannel *channel, uint32_t request_id, Decoder &d);

    QList<ReferenceDescription> references(const BrowseDescription &description, StatusCode *status) const;
    BrowseResult limitBrowseResult(Session &session, QList<ReferenceDescription> references, uint32_t max);

    ServerConfig m_config;
    ServerIdentity m_identity;
    AddressSpace m_space;
    QElapsedTimer m_clock;
    QTcpServer *m_listener = nullptr;
    uint16_t m_port = 0;
    std::map<ServerChannel *, std::unique_ptr<Connection>> m_channels;
    QHash<NodeId, std::shared_ptr<Session>> m_sessions;  // by authentication token
    uint32_t m_last_channel_id = 0;
    uint32_t m_last_token_id = 0;
    uint32_t m_last_session_id = 0;
    uint32_t m_last_subscription_id = 0;
    uint32_t m_last_item_id = 0;
};

}  // namespace ua

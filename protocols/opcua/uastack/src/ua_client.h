// An OPC UA client for one server, driven by the Qt event loop of its thread: endpoint discovery, a
// session over a channel of any policy the library speaks (the server's certificate checked against the
// trust list), anonymous, user-name or certificate identities, node objects that read, write and monitor attributes on
// one shared subscription, and keep-alive through that subscription's publishing.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "ua_client_channel.h"
#include "ua_pki.h"
#include "ua_services.h"
#include "ua_session_security.h"

namespace ua {

class ClientNode;

class Client : public QObject {
    Q_OBJECT
public:
    enum class State { Disconnected, Connecting, Connected, Closing };
    Q_ENUM(State)

    struct Settings {
        QString applicationUri = QStringLiteral("urn:korvane:uastack:client");
        QString applicationName = QStringLiteral("uastack client");
        double sessionTimeoutMs = 60000;
        uint32_t channelLifetimeMs = 600000;
        int requestTimeoutMs = 10000;
        double publishingIntervalMs = 1000;  // of the shared subscription until a node asks otherwise
        uint32_t maxKeepAliveCount = 10;
        uint32_t lifetimeCount = 60;
        int publishRequests = 3;  // kept waiting at the server
        TransportLimits transport;
    };

    // Where the client's own certificate and key are, and the folders that decide which server
    // certificates it trusts. Only a channel that signs or encrypts, or a certificate identity, reads it.
    using Pki = PkiConfiguration;
    // Who the session acts for.
    using Authentication = UserIdentity;

    explicit Client(QObject *parent = nullptr);
    ~Client() override;

    Settings &settings() { return m_settings; }
    void setApplicationUri(const QString &uri) { m_settings.applicationUri = uri; }
    void setSessionTimeout(int ms) { m_settings.sessionTimeoutMs = ms; }
    void setPkiConfiguration(const Pki &pki) { m_pki = pki; }
    void setAuthentication(const Authentication &authentication) { m_authentication = authentication; }
    const Pki &pkiConfiguration() const { return m_pki; }
    const Authentication &authentication() const { return m_authentication; }

    // Asks the server at url for its endpoints on a channel of its own; answers with
    // endpointsRequestFinished.
    void requestEndpoints(const QString &url);
    // Opens a channel to the endpoint with its security policy and mode, and a session for the
    // authentication set; answers with connected, or with connectError followed by disconnected.
    void connectToEndpoint(const EndpointDescription &endpoint);
    void disconnectFromEndpoint();
    State state() const { return m_state; }

    // A node object for the node id text; null when the text is no node id. The caller owns it.
    ClientNode *node(const QString &node_id);

    // Used by ClientNode.
    template <typename Request, typename Response>
    void call(Request request, std::function<void(StatusCode, const Response &)> done, int timeout_ms = 0);
    void monitor(ClientNode *node, uint32_t attribute, double publishing_interval_ms);
    void unmonitor(ClientNode *node);
    int monitoredItemCount() const { return static_cast<int>(m_items.size()); }

signals:
    void connected();
    void disconnected();
    void connectError(ua::StatusCode status);
    void endpointsRequestFinished(const QList<ua::EndpointDescription> &endpoints, ua::StatusCode status,
                                  const QString &url);
    void stateChanged(ua::Client::State state);

private:
    struct Item {
        QPointer<ClientNode> node;
        uint32_t attribute = 0;
        uint32_t monitoredItemId = 0;
    };

    void setState(State state);
    void failConnect(StatusCode status);
    StatusCode prepareSecurity(const EndpointDescription &endpoint, ChannelSecurity *security);
    void channelOpened(const EndpointDescription &endpoint);
    void sessionCreated(const EndpointDescription &endpoint, const CreateSessionResponse &response);
    StatusCode checkSession(const CreateSessionResponse &response);
    void connectionLost(StatusCode status);
    void createSubscription();
    void modifySubscription();
    void flushMonitorRequests();
    void sendPublish();
    void handlePublish(const PublishResponse &response);
    void checkKeepAlive();
    RequestHeader header(uint32_t timeout_ms = 0);

    Settings m_settings;
    Pki m_pki;
    Authentication m_authentication;
    // Of the connect under way or done: our credentials when they are needed, the server's certificate,
    // and the nonce our session signature covers.
    std::optional<OwnCredentials> m_own;
    std::optional<crypto::Certificate> m_server_certificate;
    QByteArray m_session_nonce;
    State m_state = State::Disconnected;
    QPointer<ClientChannel> m_channel;
    NodeId m_authentication_token;
    uint32_t m_last_handle = 0;
    uint32_t m_subscription_id = 0;
    bool m_subscription_requested = false;
    double m_requested_interval_ms = 0;  // what the nodes asked for; 0 until one asks
    double m_publishing_interval_ms = 0; // what the server granted
    uint32_t m_keep_alive_count = 0;
    int m_publish_in_flight = 0;
    QList<SubscriptionAcknowledgement> m_acknowledgements;
    qint64 m_last_publish_ms = 0;
    QTimer m_keep_alive_timer;
    uint32_t m_last_client_handle = 0;
    QHash<uint32_t, Item> m_items;                 // by client handle
    QList<uint32_t> m_unsent_items;                // client handles waiting for the subscription
    bool m_flush_scheduled = false;
};

template <typename Request, typename Response>
void Client::call(Request request, std::function<void(StatusCode, const Response &)> done, int timeout_ms)
{
    if (!m_channel || !m_channel->isOpen()) {
        QMetaObject::invokeMethod(this, [done] { done(Status::BadNotConnected, Response{}); }, Qt::QueuedConnection);
        return;
    }
    request.requestHeader = header(static_cast<uint32_t>(timeout_ms));
    m_channel->send(
        encodeMessage(request),
        [done](StatusCode status, uint32_t type, Decoder *d) {
            Response response;
            if (status == Status::Good) {
                Reader{*d}(response);
                if (!d->ok() || type != Response::k_binary_id)
                    status = Status::BadDecodingError;
                else
                    status = response.responseHeader.serviceResult;
            }
            done(status, response);
        },
        timeout_ms);
}

}  // namespace ua

Q_DECLARE_METATYPE(ua::EndpointDescription)

#include "ua_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace ua {

namespace {

// A client that stops reading is cut off once this much is waiting to be sent to it.
constexpr qint64 k_max_unsent_bytes = 64 * 1024 * 1024;

}  // namespace

struct Server::Connection {
    QPointer<QTcpSocket> socket;
    std::unique_ptr<ServerChannel> channel;
};

Server::Server(ServerConfig config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    m_clock.start();
    m_identity.namespaces = {QStringLiteral("http://opcfoundation.org/UA/"), m_config.applicationUri};
    m_identity.applicationUri = m_config.applicationUri.toUtf8();
    m_identity.applicationName = m_config.applicationName.toUtf8();
    m_identity.startTime = nowTicks();
    addNamespaceZero(m_space, &m_identity);
}

Server::~Server()
{
    shutdown();
}

uint16_t Server::addNamespace(const QString &uri)
{
    const qsizetype existing = m_identity.namespaces.indexOf(uri);
    if (existing >= 0)
        return static_cast<uint16_t>(existing);
    m_identity.namespaces.append(uri);
    return static_cast<uint16_t>(m_identity.namespaces.size() - 1);
}

StatusCode Server::addObjectNode(const NodeId &id, const NodeId &parent, const NodeId &reference_type,
                                 const QualifiedName &browse_name, const LocalizedText &display_name,
                                 const NodeId &type_definition)
{
    Node node;
    node.id = id;
    node.nodeClass = NodeClass::Object;
    node.browseName = browse_name;
    node.displayName = display_name;
    return m_space.addNode(std::move(node), parent, reference_type, type_definition);
}

StatusCode Server::addDataSourceVariableNode(const NodeId &id, const NodeId &parent, const NodeId &reference_type,
                                             const QualifiedName &browse_name, const NodeId &type_definition,
                                             const VariableAttributes &attributes, DataSource source, void *context)
{
    Node node;
    node.id = id;
    node.nodeClass = NodeClass::Variable;
    node.browseName = browse_name;
    node.displayName = attributes.displayName;
    node.description = attributes.description;
    node.dataType = attributes.dataType;
    node.valueRank = attributes.valueRank;
    node.accessLevel = attributes.accessLevel;
    node.dataSource = std::move(source);
    node.context = context;
    return m_space.addNode(std::move(node), parent, reference_type, type_definition);
}

StatusCode Server::addVariableNode(const NodeId &id, const NodeId &parent, const NodeId &reference_type,
                                   const QualifiedName &browse_name, const VariableAttributes &attributes)
{
    const StatusCode status = addDataSourceVariableNode(id, parent, reference_type, browse_name,
                                                        NodeId(0, Id::BaseDataVariableType), attributes, {}, nullptr);
    if (status == Status::Good)
        m_space.find(id)->value = attributes.value;
    return status;
}

StatusCode Server::deleteNode(const NodeId &id, bool delete_references)
{
    return m_space.deleteNode(id, delete_references);
}

StatusCode Server::setNodeContext(const NodeId &id, void *context)
{
    Node *node = m_space.find(id);
    if (!node)
        return Status::BadNodeIdUnknown;
    node->context = context;
    return Status::Good;
}

StatusCode Server::writeValue(const NodeId &id, const Variant &value)
{
    DataValue data;
    data.value = value;
    data.sourceTimestamp = nowTicks();
    return m_space.writeValue(id, data, false);
}

DataValue Server::readValue(const NodeId &id) const
{
    return m_space.read(id, static_cast<uint32_t>(AttributeId::Value), TimestampsBoth);
}

QString Server::serverUrl() const
{
    if (!m_config.serverUrl.isEmpty())
        return m_config.serverUrl;
    QString host = m_config.host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QStringLiteral("[%1]").arg(host);
    return QStringLiteral("opc.tcp://%1:%2").arg(host).arg(m_port ? m_port : m_config.port);
}

StatusCode Server::startup()
{
    if (m_listener)
        return Status::BadInvalidState;
    auto *listener = new QTcpServer(this);
    const QHostAddress address = m_config.host.isEmpty() ? QHostAddress(QHostAddress::Any)
                                                         : QHostAddress(m_config.host);
    if (address.isNull() || !listener->listen(address, m_config.port)) {
        delete listener;
        return Status::BadResourceUnavailable;
    }
    m_listener = listener;
    m_port = listener->serverPort();
    connect(listener, &QTcpServer::newConnection, this, &Server::acceptConnections);
    return Status::Good;
}

void Server::shutdown()
{
    for (auto &[channel, connection] : m_channels)
        if (connection->socket)
            connection->socket->abort();
    m_channels.clear();
    m_sessions.clear();
    delete m_listener;
    m_listener = nullptr;
}

void Server::acceptConnections()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        if (static_cast<int>(m_channels.size()) >= m_config.maxChannels) {
            socket->write(encodeError({Status::BadTcpServerTooBusy, "too many connections"}));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        socket->setParent(this);
        QPointer<QTcpSocket> guarded(socket);
        ServerChannel *channel = attachChannel([guarded](const QByteArray &bytes) {
            if (!guarded)
                return;
            if (guarded->bytesToWrite() > k_max_unsent_bytes) {
                guarded->abort();
                return;
            }
            guarded->write(bytes);
        });
        m_channels[channel]->socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, channel] {
            if (!m_channels.count(channel))
                return;
            channel->receive(socket->readAll(), nowMs());
            if (channel->closed())
                socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, channel] {
            const auto it = m_channels.find(channel);
            if (it == m_channels.end())
                return;
            if (!channel->closed())
                channelClosed(channel);
            QMetaObject::invokeMethod(this, &Server::removeClosedConnections, Qt::QueuedConnection);
        });
    }
}

ServerChannel *Server::attachChannel(ServerChannel::SendFunction send)
{
    auto connection = std::make_unique<Connection>();
    connection->channel = std::make_unique<ServerChannel>(this, std::move(send), nowMs());
    ServerChannel *channel = connection->channel.get();
    m_channels.emplace(channel, std::move(connection));
    return channel;
}

void Server::detachChannel(ServerChannel *channel)
{
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return;  // closed and already removed by an iterate pass
    if (!channel->closed())
        channelClosed(channel);
    m_channels.erase(it);
}

void Server::channelClosed(ServerChannel *channel)
{
    for (const std::shared_ptr<Session> &session : std::as_const(m_sessions)) {
        std::erase_if(session->publishQueue, [channel](const PendingPublish &p) { return p.channel == channel; });
        if (session->channel == channel)
            session->channel = nullptr;
    }
}

void Server::removeClosedConnections()
{
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        Connection &connection = *it->second;
        const bool gone = !connection.socket || connection.socket->state() == QAbstractSocket::UnconnectedState;
        if (connection.channel->closed() && gone) {
            if (connection.socket)
                connection.socket->deleteLater();
            it = m_channels.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::closeSession(const NodeId &token)
{
    m_sessions.remove(token);
}

Session *Server::sessionFor(ServerChannel *channel, const RequestHeader &header, StatusCode *status)
{
    const auto it = m_sessions.find(header.authenticationToken);
    if (it == m_sessions.end()) {
        *status = Status::BadSessionIdInvalid;
        return nullptr;
    }
    Session *session = it->get();
    if (!session->activated) {
        *status = Status::BadSessionNotActivated;
        return nullptr;
    }
    if (session->channel != channel) {
        *status = Status::BadSecureChannelIdInvalid;
        return nullptr;
    }
    session->lastUsedMs = nowMs();
    *status = Status::Good;
    return session;
}

void Server::iterate()
{
    const int64_t now = nowMs();
    // Sessions that were not used within their time-out close with their subscriptions.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now - (*it)->lastUsedMs > static_cast<int64_t>((*it)->timeoutMs))
            it = m_sessions.erase(it);
        else
            ++it;
    }
    for (auto &[channel, connection] : m_channels) {
        bool has_session = false;
        for (const std::shared_ptr<Session> &session : std::as_const(m_sessions))
            has_session = has_session || session->channel == channel;
        channel->checkTimeouts(now, has_session);
        if (channel->closed() && connection->socket)
            connection->socket->disconnectFromHost();
    }
    runSubscriptions(now);
    removeClosedConnections();
}

void Server::answerPublish(Session &session, PublishResponse response)
{
    PendingPublish pending = std::move(session.publishQueue.front());
    session.publishQueue.pop_front();
    response.responseHeader.timestamp = nowTicks();
    response.responseHeader.requestHandle = pending.requestHandle;
    response.results = pending.acknowledgementResults;
    pending.channel->sendResponse(pending.requestId, pending.requestHandle, encodeMessage(response));
}

void Server::runSubscriptions(int64_t now_ms)
{
    for (const std::shared_ptr<Session> &session : std::as_const(m_sessions)) {
        // Publish requests whose client-given time-out passed are answered empty-handed.
        while (!session->publishQueue.empty() && session->publishQueue.front().deadlineMs != 0 &&
               session->publishQueue.front().deadlineMs < now_ms) {
            const PendingPublish &p = session->publishQueue.front();
            p.channel->sendFault(p.requestId, p.requestHandle, Status::BadTimeout);
            session->publishQueue.pop_front();
        }
        for (auto it = session->subscriptions.begin(); it != session->subscriptions.end();) {
            Subscription &subscription = *it->second;
            subscription.sample(m_space, now_ms);
            bool expired = false;
            for (;;) {
                const Subscription::Due due = subscription.due(now_ms, !session->publishQueue.empty());
                if (due == Subscription::Due::Expired)
                    expired = true;
                if (due != Subscription::Due::Notification && due != Subscription::Due::KeepAlive)
                    break;
                const PublishResponse response = subscription.publish(now_ms);
                answerPublish(*session, response);
                if (!response.moreNotifications)
                    break;
            }
            it = expired ? session->subscriptions.erase(it) : std::next(it);
        }
    }
}

}  // namespace ua

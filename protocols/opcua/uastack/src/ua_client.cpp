#include "ua_client.h"

#include <QDateTime>
#include <QRandomGenerator>

#include "ua_client_node.h"
#include "ua_security_policy.h"

namespace ua {

namespace {

constexpr int k_items_per_request = 1000;
constexpr int k_max_pending_acknowledgements = 64;
constexpr int k_close_session_timeout_ms = 2000;

QByteArray nonce()
{
    QByteArray bytes(k_session_nonce_length, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), k_session_nonce_length / 4);
    return bytes;
}

}  // namespace

// The timers are children so that they follow the client to another thread.
Client::Client(QObject *parent) : QObject(parent), m_keep_alive_timer(this)
{
    qRegisterMetaType<ua::StatusCode>("ua::StatusCode");
    qRegisterMetaType<ua::EndpointDescription>();
    connect(&m_keep_alive_timer, &QTimer::timeout, this, &Client::checkKeepAlive);
}

Client::~Client()
{
    for (const Item &item : std::as_const(m_items))
        if (item.node)
            item.node->disconnect(this);
    if (m_channel)
        m_channel->close();
}

RequestHeader Client::header(uint32_t timeout_ms)
{
    RequestHeader h;
    h.authenticationToken = m_authentication_token;
    h.timestamp = nowTicks();
    h.requestHandle = ++m_last_handle;
    h.timeoutHint = timeout_ms ? timeout_ms : static_cast<uint32_t>(m_settings.requestTimeoutMs);
    return h;
}

void Client::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void Client::requestEndpoints(const QString &url)
{
    auto *channel = new ClientChannel(m_settings.transport, m_settings.channelLifetimeMs,
                                      m_settings.requestTimeoutMs, this);
    auto finish = [this, channel, url](const QList<EndpointDescription> &endpoints, StatusCode status) {
        channel->disconnect(this);
        channel->close();
        channel->deleteLater();
        emit endpointsRequestFinished(endpoints, status, url);
    };
    connect(channel, &ClientChannel::failed, this, [finish](StatusCode status) { finish({}, status); });
    connect(channel, &ClientChannel::opened, this, [this, channel, url, finish] {
        GetEndpointsRequest request;
        request.requestHeader = header();
        request.endpointUrl = url.toUtf8();
        channel->send(encodeMessage(request), [finish](StatusCode status, uint32_t type, Decoder *d) {
            GetEndpointsResponse response;
            if (status == Status::Good) {
                Reader{*d}(response);
                status = (!d->ok() || type != GetEndpointsResponse::k_binary_id)
                             ? Status::BadDecodingError
                             : response.responseHeader.serviceResult;
            }
            finish(response.endpoints, status);
        });
    });
    channel->open(url);
}

void Client::failConnect(StatusCode status)
{
    QMetaObject::invokeMethod(this, [this, status] { connectionLost(status); }, Qt::QueuedConnection);
}

void Client::connectToEndpoint(const EndpointDescription &endpoint)
{
    if (m_state != State::Disconnected)
        return;
    setState(State::Connecting);
    ChannelSecurity security;
    const StatusCode status = prepareSecurity(endpoint, &security);
    if (status != Status::Good) {
        failConnect(status);
        return;
    }
    m_channel = new ClientChannel(m_settings.transport, m_settings.channelLifetimeMs, m_settings.requestTimeoutMs,
                                  this);
    connect(m_channel, &ClientChannel::failed, this, &Client::connectionLost);
    connect(m_channel, &ClientChannel::opened, this, [this, endpoint] { channelOpened(endpoint); });
    m_channel->open(QString::fromUtf8(endpoint.endpointUrl), security);
}

// Everything that can be decided before the first byte is sent: the policy and mode, our credentials, the
// server's certificate against the trust list, and whether the identity can travel safely.
StatusCode Client::prepareSecurity(const EndpointDescription &endpoint, ChannelSecurity *security)
{
    m_own.reset();
    m_server_certificate = crypto::Certificate::fromDer(endpoint.serverCertificate);
    const SecurityPolicy *policy = findSecurityPolicy(endpoint.securityPolicyUri);
    const bool mode_fits = policy && (policy->none ? endpoint.securityMode == SecurityModeNone
                                                   : endpoint.securityMode == SecurityModeSign ||
                                                         endpoint.securityMode == SecurityModeSignAndEncrypt);
    if (!mode_fits)
        return Status::BadSecurityPolicyRejected;
    if (const StatusCode identity = checkIdentity(endpoint, m_authentication); identity != Status::Good)
        return identity;
    StatusCode status = Status::Good;
    if (!policy->none || m_authentication.kind == Authentication::Kind::Certificate) {
        m_own = loadOwnCredentials(m_pki, &status);
        if (!m_own)
            return status;
    }
    if (policy->none)
        return Status::Good;
    if (!m_server_certificate)
        return Status::BadCertificateInvalid;
    status = verifyCertificate(*m_server_certificate, m_pki);
    if (status != Status::Good)
        return status;
    *security = ChannelSecurity(*policy, endpoint.securityMode, m_own->certificate, m_own->key,
                                *m_server_certificate);
    return Status::Good;
}

void Client::channelOpened(const EndpointDescription &endpoint)
{
    CreateSessionRequest request;
    request.clientDescription.applicationUri = m_settings.applicationUri.toUtf8();
    request.clientDescription.productUri = "urn:korvane:uastack";
    request.clientDescription.applicationName = {QByteArray("en-US"), m_settings.applicationName.toUtf8()};
    request.clientDescription.applicationType = ApplicationDescription::Client;
    request.endpointUrl = endpoint.endpointUrl;
    request.sessionName = m_settings.applicationName.toUtf8();
    m_session_nonce = nonce();
    request.clientNonce = m_session_nonce;
    if (m_own)
        request.clientCertificate = m_own->certificate.der();
    request.requestedSessionTimeout = m_settings.sessionTimeoutMs;
    call<CreateSessionRequest, CreateSessionResponse>(
        request, [this, endpoint](StatusCode status, const CreateSessionResponse &response) {
            if (m_state != State::Connecting)
                return;
            if (!isBad(status))
                status = checkSession(response);
            if (isBad(status)) {
                connectionLost(status);
                return;
            }
            sessionCreated(endpoint, response);
        });
}

// On a secured channel the session must come from the server whose certificate the channel checked.
StatusCode Client::checkSession(const CreateSessionResponse &response)
{
    if (!response.serverCertificate.isEmpty()) {
        const std::optional<crypto::Certificate> presented = crypto::Certificate::fromDer(response.serverCertificate);
        if (!presented || (m_server_certificate && presented->der() != m_server_certificate->der()))
            return Status::BadCertificateInvalid;
        m_server_certificate = presented;
    }
    const SecurityPolicy &policy = m_channel->security().policy();
    if (policy.none)
        return Status::Good;
    return verifyServerSignature(policy, *m_server_certificate, m_own->certificate.der(), m_session_nonce,
                                 response.serverSignature);
}

void Client::sessionCreated(const EndpointDescription &endpoint, const CreateSessionResponse &response)
{
    m_authentication_token = response.authenticationToken;
    StatusCode status = Status::Good;
    const crypto::Certificate *server = m_server_certificate ? &*m_server_certificate : nullptr;
    const std::optional<IdentityProof> identity = identityToken(endpoint, m_authentication, server,
                                                                m_own ? &*m_own : nullptr, response.serverNonce,
                                                                &status);
    const SecurityPolicy &policy = m_channel->security().policy();
    ActivateSessionRequest request;
    if (identity && !policy.none) {
        const std::optional<SignatureData> signature = signForServer(policy, m_own->key, *server,
                                                                     response.serverNonce);
        if (signature)
            request.clientSignature = *signature;
        else
            status = Status::BadSecurityChecksFailed;
    }
    if (status != Status::Good) {
        connectionLost(status);
        return;
    }
    request.localeIds = {QByteArray("en")};
    request.userIdentityToken = identity->token;
    request.userTokenSignature = identity->tokenSignature;
    call<ActivateSessionRequest, ActivateSessionResponse>(
        request, [this](StatusCode status, const ActivateSessionResponse &) {
            if (m_state != State::Connecting)
                return;
            if (isBad(status)) {
                connectionLost(status);
                return;
            }
            setState(State::Connected);
            emit connected();
            if (m_state == State::Connected)
                createSubscription();
        });
}

void Client::connectionLost(StatusCode status)
{
    if (m_state == State::Disconnected)
        return;
    const bool connecting = m_state == State::Connecting;
    if (m_channel) {
        m_channel->disconnect(this);
        m_channel->close();
        m_channel->deleteLater();
        m_channel = nullptr;
    }
    m_keep_alive_timer.stop();
    m_authentication_token = NodeId();
    m_subscription_id = 0;
    m_subscription_requested = false;
    m_requested_interval_ms = 0;
    m_publish_in_flight = 0;
    m_acknowledgements.clear();
    // Monitored items do not outlive the session; their nodes ask again after a new connect.
    m_items.clear();
    m_unsent_items.clear();
    if (connecting)
        emit connectError(status);
    setState(State::Disconnected);
    emit disconnected();
}

void Client::disconnectFromEndpoint()
{
    if (m_state == State::Disconnected || m_state == State::Closing)
        return;
    if (m_state == State::Connecting) {
        connectionLost(Status::BadConnectionClosed);
        return;
    }
    setState(State::Closing);
    CloseSessionRequest request;
    request.deleteSubscriptions = true;
    call<CloseSessionRequest, CloseSessionResponse>(
        request, [this](StatusCode, const CloseSessionResponse &) { connectionLost(Status::Good); },
        k_close_session_timeout_ms);
}

ClientNode *Client::node(const QString &node_id)
{
    const std::optional<NodeId> id = NodeId::parse(node_id.trimmed());
    return id ? new ClientNode(this, *id) : nullptr;
}

void Client::createSubscription()
{
    if (m_subscription_requested)
        return;
    m_subscription_requested = true;
    const double interval = m_requested_interval_ms > 0 ? m_requested_interval_ms : m_settings.publishingIntervalMs;
    CreateSubscriptionRequest request;
    request.requestedPublishingInterval = interval;
    request.requestedMaxKeepAliveCount = m_settings.maxKeepAliveCount;
    request.requestedLifetimeCount = m_settings.lifetimeCount;
    call<CreateSubscriptionRequest, CreateSubscriptionResponse>(
        request, [this, interval](StatusCode status, const CreateSubscriptionResponse &response) {
            if (m_state != State::Connected)
                return;
            if (isBad(status)) {
                for (uint32_t handle : std::as_const(m_unsent_items))
                    if (const Item item = m_items.take(handle); item.node)
                        item.node->deliverMonitoringStatus(item.attribute, status);
                m_unsent_items.clear();
                m_subscription_requested = false;
                return;
            }
            m_subscription_id = response.subscriptionId;
            m_publishing_interval_ms = response.revisedPublishingInterval;
            m_keep_alive_count = std::max<uint32_t>(1, response.revisedMaxKeepAliveCount);
            m_last_publish_ms = nowMs();
            m_keep_alive_timer.start(static_cast<int>(std::clamp(m_publishing_interval_ms, 50.0, 1000.0)));
            // A node may have asked for another interval while the subscription was being created.
            if (m_requested_interval_ms > 0 && m_requested_interval_ms != interval)
                modifySubscription();
            sendPublish();
            flushMonitorRequests();
        });
}

void Client::monitor(ClientNode *node, uint32_t attribute, double publishing_interval_ms)
{
    for (const Item &item : std::as_const(m_items))
        if (item.node == node && item.attribute == attribute)
            return;
    const uint32_t handle = ++m_last_client_handle;
    m_items.insert(handle, {node, attribute, 0});
    m_unsent_items.append(handle);
    if (publishing_interval_ms > 0 && publishing_interval_ms != m_requested_interval_ms) {
        m_requested_interval_ms = publishing_interval_ms;
        if (m_subscription_id != 0)
            modifySubscription();
    }
    if (m_state == State::Connected && !m_flush_scheduled) {
        m_flush_scheduled = true;
        QMetaObject::invokeMethod(this, &Client::flushMonitorRequests, Qt::QueuedConnection);
    }
}

void Client::modifySubscription()
{
    ModifySubscriptionRequest request;
    request.subscriptionId = m_subscription_id;
    request.requestedPublishingInterval = m_requested_interval_ms;
    request.requestedMaxKeepAliveCount = m_settings.maxKeepAliveCount;
    request.requestedLifetimeCount = m_settings.lifetimeCount;
    call<ModifySubscriptionRequest, ModifySubscriptionResponse>(
        request, [this](StatusCode status, const ModifySubscriptionResponse &response) {
            if (status == Status::Good && m_state == State::Connected) {
                m_publishing_interval_ms = response.revisedPublishingInterval;
                m_keep_alive_count = std::max<uint32_t>(1, response.revisedMaxKeepAliveCount);
            }
        });
}

void Client::flushMonitorRequests()
{
    m_flush_scheduled = false;
    if (m_state != State::Connected)
        return;
    if (m_subscription_id == 0) {
        createSubscription();
        return;
    }
    while (!m_unsent_items.isEmpty()) {
        const QList<uint32_t> batch = m_unsent_items.mid(0, k_items_per_request);
        m_unsent_items.remove(0, batch.size());
        CreateMonitoredItemsRequest request;
        request.subscriptionId = m_subscription_id;
        request.timestampsToReturn = TimestampsBoth;
        for (uint32_t handle : batch) {
            const Item &item = m_items[handle];
            MonitoredItemCreateRequest create;
            create.itemToMonitor.nodeId = item.node ? item.node->nodeId() : NodeId();
            create.itemToMonitor.attributeId = item.attribute;
            create.requestedParameters.clientHandle = handle;
            create.requestedParameters.samplingInterval =
                m_requested_interval_ms > 0 ? m_requested_interval_ms : m_publishing_interval_ms;
            create.requestedParameters.queueSize = 1;
            request.itemsToCreate.append(create);
        }
        call<CreateMonitoredItemsRequest, CreateMonitoredItemsResponse>(
            request, [this, batch](StatusCode status, const CreateMonitoredItemsResponse &response) {
                for (qsizetype i = 0; i < batch.size(); ++i) {
                    const auto it = m_items.find(batch[i]);
                    if (it == m_items.end())
                        continue;
                    const StatusCode item_status = isBad(status) ? status
                                                   : i < response.results.size() ? response.results[i].statusCode
                                                                                 : Status::BadUnexpectedError;
                    const QPointer<ClientNode> node = it->node;
                    const uint32_t attribute = it->attribute;
                    if (isBad(item_status))
                        m_items.erase(it);
                    else
                        it->monitoredItemId = response.results[i].monitoredItemId;
                    if (node)
                        node->deliverMonitoringStatus(attribute, item_status);
                }
            });
    }
}

void Client::unmonitor(ClientNode *node)
{
    QList<uint32_t> ids;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (it->node == node || it->node.isNull()) {
            if (it->monitoredItemId)
                ids.append(it->monitoredItemId);
            m_unsent_items.removeAll(it.key());
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    if (ids.isEmpty() || m_state != State::Connected || m_subscription_id == 0)
        return;
    DeleteMonitoredItemsRequest request;
    request.subscriptionId = m_subscription_id;
    request.monitoredItemIds = ids;
    call<DeleteMonitoredItemsRequest, DeleteMonitoredItemsResponse>(
        request, [](StatusCode, const DeleteMonitoredItemsResponse &) {});
}

void Client::sendPublish()
{
    const int timeout = static_cast<int>(m_publishing_interval_ms * m_keep_alive_count * 2) +
                        m_settings.requestTimeoutMs;
    while (m_state == State::Connected && m_subscription_id != 0 &&
           m_publish_in_flight < m_settings.publishRequests) {
        ++m_publish_in_flight;
        PublishRequest request;
        request.subscriptionAcknowledgements = m_acknowledgements;
        m_acknowledgements.clear();
        call<PublishRequest, PublishResponse>(
            request,
            [this](StatusCode status, const PublishResponse &response) {
                if (m_state != State::Connected)
                    return;
                --m_publish_in_flight;
                if (status == Status::Good) {
                    m_last_publish_ms = nowMs();
                    handlePublish(response);
                    sendPublish();
                } else if (status == Status::BadTimeout) {
                    sendPublish();
                } else if (status == Status::BadSessionIdInvalid || status == Status::BadSessionClosed ||
                           status == Status::BadSessionNotActivated) {
                    connectionLost(status);
                }
            },
            timeout);
    }
}

void Client::handlePublish(const PublishResponse &response)
{
    const NotificationMessage &message = response.notificationMessage;
    if (!message.notificationData.isEmpty() && m_acknowledgements.size() < k_max_pending_acknowledgements)
        m_acknowledgements.append({response.subscriptionId, message.sequenceNumber});
    for (const ExtensionObject &data : message.notificationData) {
        if (data.typeId != NodeId(0, Id::DataChangeNotification) || data.encoding != ExtensionObject::Binary)
            continue;
        const std::optional<DataChangeNotification> change = decodeFields<DataChangeNotification>(data.body);
        if (!change)
            continue;
        for (const MonitoredItemNotification &n : change->monitoredItems) {
            const auto it = m_items.constFind(n.clientHandle);
            if (it != m_items.constEnd() && it->node)
                it->node->deliverUpdate(it->attribute, n.value);
        }
    }
}

void Client::checkKeepAlive()
{
    if (m_state != State::Connected || m_subscription_id == 0)
        return;
    // A server that answers no Publish for one and a half keep-alive periods is gone.
    const double limit = m_publishing_interval_ms * m_keep_alive_count * 1.5 + 500;
    if (nowMs() - m_last_publish_ms > limit)
        connectionLost(Status::BadNoCommunication);
}

}  // namespace ua

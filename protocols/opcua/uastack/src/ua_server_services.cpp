// The services of Server, one function per request type.
#include <QRandomGenerator>

#include "ua_security_policy.h"
#include "ua_server.h"

namespace ua {

namespace {

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

template <typename Request>
bool decodeRequest(ServerChannel *channel, uint32_t request_id, Decoder &d, Request *request)
{
    Reader{d}(*request);
    if (d.ok())
        return true;
    channel->sendFault(request_id, request->requestHeader.requestHandle, Status::BadDecodingError);
    return false;
}

template <typename Response>
void respond(ServerChannel *channel, uint32_t request_id, const RequestHeader &request, Response &response)
{
    response.responseHeader.timestamp = nowTicks();
    response.responseHeader.requestHandle = request.requestHandle;
    channel->sendResponse(request_id, request.requestHandle, encodeMessage(response));
}

// Every result list has one entry per operation: no operations, or more than the server takes, fail the call.
bool operationCountValid(ServerChannel *channel, uint32_t request_id, const RequestHeader &header, qsizetype count,
                         int max)
{
    if (count == 0) {
        channel->sendFault(request_id, header.requestHandle, Status::BadNothingToDo);
        return false;
    }
    if (count > max) {
        channel->sendFault(request_id, header.requestHandle, Status::BadTooManyOperations);
        return false;
    }
    return true;
}

}  // namespace

void Server::handleServiceMessage(ServerChannel *channel, uint32_t request_id, const QByteArray &body)
{
    Decoder d(body);
    const NodeId type = d.nodeId();
    if (!d.ok()) {
        channel->abort(Status::BadDecodingError, "malformed service message");
        return;
    }
    using Handler = void (Server::*)(ServerChannel *, uint32_t, Decoder &);
    static const std::pair<uint32_t, Handler> k_services[] = {
        {GetEndpointsRequest::k_binary_id, &Server::serviceGetEndpoints},
        {FindServersRequest::k_binary_id, &Server::serviceFindServers},
        {CreateSessionRequest::k_binary_id, &Server::serviceCreateSession},
        {ActivateSessionRequest::k_binary_id, &Server::serviceActivateSession},
        {CloseSessionRequest::k_binary_id, &Server::serviceCloseSession},
        {ReadRequest::k_binary_id, &Server::serviceRead},
        {WriteRequest::k_binary_id, &Server::serviceWrite},
        {BrowseRequest::k_binary_id, &Server::serviceBrowse},
        {BrowseNextRequest::k_binary_id, &Server::serviceBrowseNext},
        {TranslateBrowsePathsRequest::k_binary_id, &Server::serviceTranslate},
        {CreateSubscriptionRequest::k_binary_id, &Server::serviceCreateSubscription},
        {ModifySubscriptionRequest::k_binary_id, &Server::serviceModifySubscription},
        {DeleteSubscriptionsRequest::k_binary_id, &Server::serviceDeleteSubscriptions},
        {CreateMonitoredItemsRequest::k_binary_id, &Server::serviceCreateMonitoredItems},
        {DeleteMonitoredItemsRequest::k_binary_id, &Server::serviceDeleteMonitoredItems},
        {PublishRequest::k_binary_id, &Server::servicePublish},
        {RepublishRequest::k_binary_id, &Server::serviceRepublish},
    };
    if (type.ns == 0 && type.kind == NodeId::Numeric) {
        for (const auto &[id, handler] : k_services) {
            if (id == type.numeric) {
                (this->*handler)(channel, request_id, d);
                return;
            }
        }
    }
    RequestHeader header;
    Reader{d}(header);
    if (!d.ok()) {
        channel->abort(Status::BadDecodingError, "malformed request header");
        return;
    }
    channel->sendFault(request_id, header.requestHandle, Status::BadServiceUnsupported);
}

Session *Server::requireSession(ServerChannel *channel, uint32_t request_id, const RequestHeader &header)
{
    StatusCode status;
    Session *session = sessionFor(channel, header, &status);
    if (!session)
        channel->sendFault(request_id, header.requestHandle, status);
    return session;
}

template <typename Request>
Session *Server::sessionRequest(ServerChannel *channel, uint32_t request_id, Decoder &d, Request *request)
{
    if (!decodeRequest(channel, request_id, d, request))
        return nullptr;
    return requireSession(channel, request_id, request->requestHeader);
}

ApplicationDescription Server::applicationDescription() const
{
    ApplicationDescription app;
    app.applicationUri = m_config.applicationUri.toUtf8();
    app.productUri = QByteArray("urn:korvane:uastack");
    app.applicationName = {QByteArray("en-US"), m_config.applicationName.toUtf8()};
    app.applicationType = ApplicationDescription::Server;
    app.discoveryUrls = {serverUrl().toUtf8()};
    return app;
}

QList<EndpointDescription> Server::endpoints(const QByteArray &requested_url) const
{
    EndpointDescription endpoint;
    endpoint.endpointUrl = requested_url.isEmpty() ? serverUrl().toUtf8() : requested_url;
    endpoint.server = applicationDescription();
    endpoint.securityMode = SecurityModeNone;
    endpoint.securityPolicyUri = securityPolicyNone().uri;
    UserTokenPolicy anonymous;
    anonymous.policyId = "anonymous";
    anonymous.tokenType = UserTokenPolicy::Anonymous;
    endpoint.userIdentityTokens = {anonymous};
    endpoint.transportProfileUri = k_transport_profile_uri;
    return {endpoint};
}

void Server::serviceGetEndpoints(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    GetEndpointsRequest request;
    if (!decodeRequest(channel, request_id, d, &request))
        return;
    GetEndpointsResponse response;
    response.endpoints = endpoints(request.endpointUrl);
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceFindServers(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    FindServersRequest request;
    if (!decodeRequest(channel, request_id, d, &request))
        return;
    FindServersResponse response;
    if (request.serverUris.isEmpty() || request.serverUris.contains(m_config.applicationUri.toUtf8()))
        response.servers = {applicationDescription()};
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceCreateSession(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    CreateSessionRequest request;
    if (!decodeRequest(channel, request_id, d, &request))
        return;
    if (m_sessions.size() >= m_config.maxSessions) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadTooManySessions);
        return;
    }
    auto session = std::make_shared<Session>();
    session->sessionId = NodeId(1, ++m_last_session_id);
    session->authenticationToken = NodeId::opaque(1, randomBytes(k_session_nonce_length));
    session->name = request.sessionName;
    const double timeout = std::isfinite(request.requestedSessionTimeout) ? request.requestedSessionTimeout : 0;
    session->timeoutMs = std::clamp(timeout, m_config.minSessionTimeoutMs, m_config.maxSessionTimeoutMs);
    session->lastUsedMs = nowMs();
    session->channel = channel;
    m_sessions.insert(session->authenticationToken, session);

    CreateSessionResponse response;
    response.sessionId = session->sessionId;
    response.authenticationToken = session->authenticationToken;
    response.revisedSessionTimeout = session->timeoutMs;
    response.serverNonce = randomBytes(k_session_nonce_length);
    response.serverEndpoints = endpoints(request.endpointUrl);
    response.maxRequestMessageSize = m_config.transport.maxMessageSize;
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceActivateSession(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    ActivateSessionRequest request;
    if (!decodeRequest(channel, request_id, d, &request))
        return;
    const auto it = m_sessions.find(request.requestHeader.authenticationToken);
    if (it == m_sessions.end()) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadSessionIdInvalid);
        return;
    }
    // Only the anonymous identity is offered; an absent token counts as anonymous.
    const ExtensionObject &token = request.userIdentityToken;
    const bool anonymous = token.encoding == ExtensionObject::Empty
                               ? token.typeId.isNull()
                               : token.typeId == NodeId(0, Id::AnonymousIdentityToken) &&
                                     token.encoding == ExtensionObject::Binary &&
                                     decodeFields<AnonymousIdentityToken>(token.body).has_value();
    if (!anonymous) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadIdentityTokenInvalid);
        return;
    }
    Session &session = **it;
    session.activated = true;
    session.channel = channel;  // activation may move a session to a new channel
    session.lastUsedMs = nowMs();
    ActivateSessionResponse response;
    response.serverNonce = randomBytes(k_session_nonce_length);
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceCloseSession(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    CloseSessionRequest request;
    if (!decodeRequest(channel, request_id, d, &request))
        return;
    const auto it = m_sessions.find(request.requestHeader.authenticationToken);
    if (it == m_sessions.end() || (*it)->channel != channel) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadSessionIdInvalid);
        return;
    }
    // Waiting Publish requests end with the session.
    for (const PendingPublish &p : (*it)->publishQueue)
        p.channel->sendFault(p.requestId, p.requestHandle, Status::BadSessionClosed);
    closeSession(request.requestHeader.authenticationToken);
    CloseSessionResponse response;
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceRead(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    ReadRequest request;
    if (!sessionRequest(channel, request_id, d, &request))
        return;
    if (request.timestampsToReturn < TimestampsSource || request.timestampsToReturn > TimestampsNeither) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadTimestampsToReturnInvalid);
        return;
    }
    if (!operationCountValid(channel, request_id, request.requestHeader, request.nodesToRead.size(),
                             m_config.maxOperationsPerRequest))
        return;
    ReadResponse response;
    response.results.reserve(request.nodesToRead.size());
    for (const ReadValueId &item : std::as_const(request.nodesToRead)) {
        if (!item.indexRange.isEmpty()) {
            response.results.append(DataValue{{}, Status::BadIndexRangeInvalid, {}, {}, {}, {}});
            continue;
        }
        response.results.append(m_space.read(item.nodeId, item.attributeId, request.timestampsToReturn));
    }
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceWrite(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    WriteRequest request;
    if (!sessionRequest(channel, request_id, d, &request))
        return;
    if (!operationCountValid(channel, request_id, request.requestHeader, request.nodesToWrite.size(),
                             m_config.maxOperationsPerRequest))
        return;
    WriteResponse response;
    for (const WriteValue &item : std::as_const(request.nodesToWrite)) {
        if (!m_space.find(item.nodeId))
            response.results.append(Status::BadNodeIdUnknown);
        else if (item.attributeId != static_cast<uint32_t>(AttributeId::Value))
            response.results.append(Status::BadNotWritable);
        else if (!item.indexRange.isEmpty())
            response.results.append(Status::BadIndexRangeInvalid);
        else
            response.results.append(m_space.writeValue(item.nodeId, item.value, true));
    }
    respond(channel, request_id, request.requestHeader, response);
}

QList<ReferenceDescription> Server::references(const BrowseDescription &description, StatusCode *status) const
{
    const Node *node = m_space.find(description.nodeId);
    if (!node) {
        *status = Status::BadNodeIdUnknown;
        return {};
    }
    if (description.browseDirection < BrowseForward || description.browseDirection > BrowseBoth) {
        *status = Status::BadBrowseDirectionInvalid;
        return {};
    }
    const bool any_type = description.referenceTypeId.isNull();
    if (!any_type) {
        const Node *type = m_space.find(description.referenceTypeId);
        if (!type || type->nodeClass != NodeClass::ReferenceType) {
            *status = Status::BadReferenceTypeIdInvalid;
            return {};
        }
    }
    *status = Status::Good;
    QList<ReferenceDescription> out;
    for (const Reference &r : node->references) {
        if ((r.forward && description.browseDirection == BrowseInverse) ||
            (!r.forward && description.browseDirection == BrowseForward))
            continue;
        if (!any_type && r.type != description.referenceTypeId &&
            !(description.includeSubtypes && m_space.isSubtypeOf(r.type, description.referenceTypeId)))
            continue;
        const Node *target = m_space.find(r.target);
        if (!target)
            continue;
        if (description.nodeClassMask != 0 &&
            !(description.nodeClassMask & static_cast<uint32_t>(target->nodeClass)))
            continue;
        // The result mask picks the fields: ReferenceType, IsForward, NodeClass, BrowseName, DisplayName,
        // TypeDefinition.
        const uint32_t mask = description.resultMask;
        ReferenceDescription ref;
        if (mask & 0x01)
            ref.referenceTypeId = r.type;
        ref.isForward = r.forward;
        ref.nodeId.id = target->id;
        if (mask & 0x04)
            ref.nodeClass = static_cast<int32_t>(target->nodeClass);
        if (mask & 0x08)
            ref.browseName = target->browseName;
        if (mask & 0x10)
            ref.displayName = target->displayName;
        if ((mask & 0x20) &&
            (target->nodeClass == NodeClass::Object || target->nodeClass == NodeClass::Variable))
            ref.typeDefinition.id = m_space.typeDefinition(*target);
        out.append(ref);
    }
    return out;
}

BrowseResult Server::limitBrowseResult(Session &session, QList<ReferenceDescription> references, uint32_t max)
{
    BrowseResult result;
    const qsizetype limit = max == 0 ? m_config.maxReferencesPerBrowse
                                     : std::min<qsizetype>(max, m_config.maxReferencesPerBrowse);
    if (references.size() <= limit) {
        result.references = std::move(references);
        return result;
    }
    if (session.continuations.size() >= m_config.maxContinuationPoints) {
        result.statusCode = Status::BadNoContinuationPoints;
        return result;
    }
    result.references = references.mid(0, limit);
    BrowseContinuation continuation{randomBytes(16), references.mid(limit)};
    result.continuationPoint = continuation.id;
    session.continuations.append(std::move(continuation));
    return result;
}

void Server::serviceBrowse(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    BrowseRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    if (!operationCountValid(channel, request_id, request.requestHeader, request.nodesToBrowse.size(),
                             m_config.maxOperationsPerRequest))
        return;
    BrowseResponse response;
    for (const BrowseDescription &description : std::as_const(request.nodesToBrowse)) {
        StatusCode item_status;
        QList<ReferenceDescription> found = references(description, &item_status);
        BrowseResult result = item_status == Status::Good
                                  ? limitBrowseResult(*session, std::move(found), request.requestedMaxReferencesPerNode)
                                  : BrowseResult{item_status, {}, {}};
        response.results.append(std::move(result));
    }
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceBrowseNext(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    BrowseNextRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    if (!operationCountValid(channel, request_id, request.requestHeader, request.continuationPoints.size(),
                             m_config.maxOperationsPerRequest))
        return;
    BrowseNextResponse response;
    for (const QByteArray &point : std::as_const(request.continuationPoints)) {
        const auto it = std::find_if(session->continuations.begin(), session->continuations.end(),
                                     [&](const BrowseContinuation &c) { return c.id == point; });
        if (it == session->continuations.end()) {
            response.results.append(BrowseResult{Status::BadContinuationPointInvalid, {}, {}});
            continue;
        }
        QList<ReferenceDescription> remaining = std::move(it->remaining);
        session->continuations.erase(it);
        if (request.releaseContinuationPoints) {
            response.results.append(BrowseResult{});
            continue;
        }
        response.results.append(limitBrowseResult(*session, std::move(remaining), 0));
    }
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceTranslate(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    TranslateBrowsePathsRequest request;
    if (!sessionRequest(channel, request_id, d, &request))
        return;
    if (!operationCountValid(channel, request_id, request.requestHeader, request.browsePaths.size(),
                             m_config.maxOperationsPerRequest))
        return;
    TranslateBrowsePathsResponse response;
    for (const BrowsePath &path : std::as_const(request.browsePaths)) {
        BrowsePathResult result;
        if (!m_space.find(path.startingNode)) {
            result.statusCode = Status::BadNodeIdUnknown;
        } else if (path.elements.isEmpty()) {
            result.statusCode = Status::BadNothingToDo;
        } else {
            QList<NodeId> current{path.startingNode};
            for (const RelativePathElement &element : path.elements) {
                QList<NodeId> next;
                for (const NodeId &id : std::as_const(current)) {
                    BrowseDescription description;
                    description.nodeId = id;
                    description.browseDirection = element.isInverse ? BrowseInverse : BrowseForward;
                    description.referenceTypeId = element.referenceTypeId;
                    description.includeSubtypes = element.includeSubtypes;
                    StatusCode ignored;
                    for (const ReferenceDescription &ref : references(description, &ignored))
                        if (ref.browseName == element.targetName && !next.contains(ref.nodeId.id))
                            next.append(ref.nodeId.id);
                }
                current = next;
                if (current.isEmpty() || current.size() > m_config.maxReferencesPerBrowse)
                    break;
            }
            for (const NodeId &id : std::as_const(current))
                result.targets.append(BrowsePathTarget{ExpandedNodeId{id, {}, 0}, 0xFFFFFFFF});
            if (result.targets.isEmpty())
                result.statusCode = Status::BadNoMatch;
        }
        response.results.append(result);
    }
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceCreateSubscription(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    CreateSubscriptionRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    int subscriptions = 0;
    for (const std::shared_ptr<Session> &s : std::as_const(m_sessions))
        subscriptions += static_cast<int>(s->subscriptions.size());
    if (subscriptions >= m_config.maxSubscriptions) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadTooManySubscriptions);
        return;
    }
    const uint32_t id = ++m_last_subscription_id;
    auto subscription = std::make_unique<Subscription>(id, request, m_config, nowMs());
    CreateSubscriptionResponse response;
    response.subscriptionId = id;
    response.revisedPublishingInterval = subscription->publishingIntervalMs();
    response.revisedLifetimeCount = subscription->lifetimeCount();
    response.revisedMaxKeepAliveCount = subscription->maxKeepAliveCount();
    session->subscriptions.emplace(id, std::move(subscription));
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceModifySubscription(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    ModifySubscriptionRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    const auto it = session->subscriptions.find(request.subscriptionId);
    if (it == session->subscriptions.end()) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadSubscriptionIdInvalid);
        return;
    }
    it->second->modify(request, m_config, nowMs());
    ModifySubscriptionResponse response;
    response.revisedPublishingInterval = it->second->publishingIntervalMs();
    response.revisedLifetimeCount = it->second->lifetimeCount();
    response.revisedMaxKeepAliveCount = it->second->maxKeepAliveCount();
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceDeleteSubscriptions(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    DeleteSubscriptionsRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    if (!operationCountValid(channel, request_id, request.requestHeader, request.subscriptionIds.size(),
                             m_config.maxOperationsPerRequest))
        return;
    DeleteSubscriptionsResponse response;
    for (uint32_t id : std::as_const(request.subscriptionIds))
        response.results.append(session->subscriptions.erase(id) > 0 ? Status::Good
                                                                      : Status::BadSubscriptionIdInvalid);
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceCreateMonitoredItems(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    CreateMonitoredItemsRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    const auto it = session->subscriptions.find(request.subscriptionId);
    if (it == session->subscriptions.end()) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadSubscriptionIdInvalid);
        return;
    }
    if (request.timestampsToReturn < TimestampsSource || request.timestampsToReturn > TimestampsNeither) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadTimestampsToReturnInvalid);
        return;
    }
    if (!operationCountValid(channel, request_id, request.requestHeader, request.itemsToCreate.size(),
                             m_config.maxOperationsPerRequest))
        return;
    int items = 0;
    for (const std::shared_ptr<Session> &s : std::as_const(m_sessions))
        for (const auto &[id, subscription] : s->subscriptions)
            items += subscription->itemCount();
    CreateMonitoredItemsResponse response;
    for (const MonitoredItemCreateRequest &item : std::as_const(request.itemsToCreate)) {
        if (items >= m_config.maxMonitoredItems) {
            response.results.append(MonitoredItemCreateResult{Status::BadTooManyMonitoredItems, 0, 0, 0, {}});
            continue;
        }
        const MonitoredItemCreateResult result = it->second->addItem(
            ++m_last_item_id, item, request.timestampsToReturn, m_space, m_config, nowMs());
        if (result.statusCode == Status::Good)
            ++items;
        response.results.append(result);
    }
    respond(channel, request_id, request.requestHeader, response);
}

void Server::serviceDeleteMonitoredItems(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    DeleteMonitoredItemsRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    const auto it = session->subscriptions.find(request.subscriptionId);
    if (it == session->subscriptions.end()) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadSubscriptionIdInvalid);
        return;
    }
    if (!operationCountValid(channel, request_id, request.requestHeader, request.monitoredItemIds.size(),
                             m_config.maxOperationsPerRequest))
        return;
    DeleteMonitoredItemsResponse response;
    for (uint32_t id : std::as_const(request.monitoredItemIds))
        response.results.append(it->second->removeItem(id));
    respond(channel, request_id, request.requestHeader, response);
}

void Server::servicePublish(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    PublishRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    if (session->subscriptions.empty()) {
        channel->sendFault(request_id, request.requestHeader.requestHandle, Status::BadNoSubscription);
        return;
    }
    PendingPublish pending;
    pending.channel = channel;
    pending.requestId = request_id;
    pending.requestHandle = request.requestHeader.requestHandle;
    if (request.requestHeader.timeoutHint != 0)
        pending.deadlineMs = nowMs() + request.requestHeader.timeoutHint;
    // Notifications are not kept for retransmission, so every acknowledgement names an unknown message
    // unless it names a subscription that does not exist.
    for (const SubscriptionAcknowledgement &ack : std::as_const(request.subscriptionAcknowledgements))
        pending.acknowledgementResults.append(session->subscriptions.count(ack.subscriptionId)
                                                  ? Status::Good
                                                  : Status::BadSubscriptionIdInvalid);
    session->publishQueue.push_back(std::move(pending));
    if (static_cast<int>(session->publishQueue.size()) > m_config.maxPublishRequestsPerSession) {
        const PendingPublish oldest = session->publishQueue.front();
        session->publishQueue.pop_front();
        oldest.channel->sendFault(oldest.requestId, oldest.requestHandle, Status::BadTooManyPublishRequests);
    }
}

void Server::serviceRepublish(ServerChannel *channel, uint32_t request_id, Decoder &d)
{
    RepublishRequest request;
    Session *session = sessionRequest(channel, request_id, d, &request);
    if (!session)
        return;
    channel->sendFault(request_id, request.requestHeader.requestHandle,
                       session->subscriptions.count(request.subscriptionId) ? Status::BadMessageNotAvailable
                                                                            : Status::BadSubscriptionIdInvalid);
}

}  // namespace ua

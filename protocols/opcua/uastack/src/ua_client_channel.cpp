#include "ua_client_channel.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QUrl>

#include "ua_security_policy.h"
#include "ua_services.h"

namespace ua {

namespace {

constexpr int k_default_port = 4840;
constexpr int k_deadline_check_ms = 50;

}  // namespace

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

ClientChannel::ClientChannel(const TransportLimits &limits, uint32_t lifetime_ms, int request_timeout_ms,
                             QObject *parent)
    : QObject(parent),
      m_limits(limits),
      m_lifetime_ms(lifetime_ms),
      m_request_timeout_ms(request_timeout_ms),
      m_reader(limits.receiveBufferSize),
      m_assembler(limits),
      m_deadline_timer(this),
      m_renew_timer(this)
{
    m_deadline_timer.setInterval(k_deadline_check_ms);
    connect(&m_deadline_timer, &QTimer::timeout, this, &ClientChannel::checkDeadlines);
    m_renew_timer.setSingleShot(true);
    connect(&m_renew_timer, &QTimer::timeout, this, [this] { sendOpen(true); });
}

ClientChannel::~ClientChannel()
{
    if (m_socket)
        m_socket->abort();
}

void ClientChannel::open(const QString &endpoint_url, const ChannelSecurity &security)
{
    m_security = security;
    const QUrl url(endpoint_url);
    if (!url.isValid() || url.scheme() != QLatin1String("opc.tcp")) {
        m_state = State::Closed;
        QMetaObject::invokeMethod(this, [this] { emit failed(Status::BadTcpEndpointUrlInvalid); },
                                  Qt::QueuedConnection);
        return;
    }
    m_endpoint_url = endpoint_url.toUtf8();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_state = State::WaitAcknowledge;
        HelloMessage hello;
        hello.limits = m_limits;
        hello.endpointUrl = m_endpoint_url;
        m_socket->write(encodeHello(hello));
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientChannel::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        fail(error == QAbstractSocket::ConnectionRefusedError ? Status::BadConnectionRejected
                                                              : Status::BadConnectionClosed);
    });
    m_state = State::Connecting;
    m_open_deadline = nowMs() + m_request_timeout_ms;
    m_deadline_timer.start();
    const QString host = url.host().isEmpty() ? QStringLiteral("localhost") : url.host();
    m_socket->connectToHost(host, static_cast<quint16>(url.port(k_default_port)));
}

bool ClientChannel::sendChunks(const QByteArray &type, uint32_t request_id, const QByteArray &body)
{
    SecureChunk header;
    header.type = type;
    header.channelId = m_channel_id;
    header.tokenId = m_token_id;
    header.requestId = request_id;
    const bool asymmetric = type == "OPN";
    if (asymmetric)
        m_security.fillAsymmetricHeader(&header);
    const qsizetype header_size = secureChunkHeaderSize(header);
    const qsizetype capacity = m_security.bodyCapacity(asymmetric, header_size, m_peer.receiveBufferSize);
    const QList<QByteArray> chunks = capacity > 0 ? buildSecureChunks(header, body, m_peer, &m_sequence_number,
                                                                      capacity)
                                                  : QList<QByteArray>();
    QList<QByteArray> protected_chunks;
    for (const QByteArray &chunk : chunks) {
        const std::optional<QByteArray> sealed = m_security.protect(chunk, asymmetric, header_size);
        if (!sealed)
            return false;
        protected_chunks.append(*sealed);
    }
    for (const QByteArray &chunk : std::as_const(protected_chunks))
        m_socket->write(chunk);
    return !protected_chunks.isEmpty();
}

void ClientChannel::sendOpen(bool renew)
{
    OpenSecureChannelRequest request;
    request.requestHeader.timestamp = nowTicks();
    request.requestHeader.timeoutHint = static_cast<uint32_t>(m_request_timeout_ms);
    request.requestType = renew ? OpenSecureChannelRequest::Renew : OpenSecureChannelRequest::Issue;
    request.securityMode = m_security.mode();
    m_client_nonce = m_security.newNonce();
    request.clientNonce = m_client_nonce;
    request.requestedLifetime = m_lifetime_ms;
    m_open_request_id = ++m_last_request_id;
    if (!renew)
        m_state = State::WaitOpen;
    if (!sendChunks("OPN", m_open_request_id, encodeMessage(request)))
        fail(Status::BadSecurityChecksFailed);
}

void ClientChannel::send(const QByteArray &message, Handler handler, int timeout_ms)
{
    if (m_state != State::Open) {
        QMetaObject::invokeMethod(this, [handler] { handler(Status::BadNotConnected, 0, nullptr); },
                                  Qt::QueuedConnection);
        return;
    }
    const uint32_t request_id = ++m_last_request_id;
    m_pending[request_id] = {std::move(handler), nowMs() + (timeout_ms > 0 ? timeout_ms : m_request_timeout_ms)};
    SecureChunk header;
    if (m_peer.maxMessageSize != 0 && message.size() > m_peer.maxMessageSize) {
        Handler h = std::move(m_pending[request_id].handler);
        m_pending.erase(request_id);
        QMetaObject::invokeMethod(this, [h] { h(Status::BadRequestTooLarge, 0, nullptr); }, Qt::QueuedConnection);
        return;
    }
    if (!sendChunks("MSG", request_id, message)) {
        Handler h = std::move(m_pending[request_id].handler);
        m_pending.erase(request_id);
        QMetaObject::invokeMethod(this, [h] { h(Status::BadRequestTooLarge, 0, nullptr); }, Qt::QueuedConnection);
    }
}

void ClientChannel::close()
{
    if (m_state == State::Open) {
        CloseSecureChannelRequest request;
        request.requestHeader.timestamp = nowTicks();
        sendChunks("CLO", ++m_last_request_id, encodeMessage(request));
    }
    m_state = State::Closed;
    m_pending.clear();
    m_deadline_timer.stop();
    m_renew_timer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->flush();  // the CLO leaves now, even when the channel is deleted before the loop runs
        m_socket->disconnectFromHost();
    }
}

void ClientChannel::onReadyRead()
{
    m_reader.append(m_socket->readAll());
    while (m_state != State::Closed) {
        StatusCode error = Status::Good;
        const std::optional<Frame> frame = m_reader.next(&error);
        if (error != Status::Good) {
            fail(error);
            return;
        }
        if (!frame)
            return;
        handleFrame(*frame);
    }
}

void ClientChannel::handleFrame(const Frame &frame)
{
    if (frame.type == "ERR") {
        const std::optional<ErrorMessage> error = decodeError(frame.bytes);
        fail(error ? error->error : Status::BadTcpMessageTypeInvalid);
        return;
    }
    if (frame.type == "ACK") {
        const std::optional<AcknowledgeMessage> ack = decodeAcknowledge(frame.bytes);
        if (m_state != State::WaitAcknowledge || !ack) {
            fail(Status::BadTcpMessageTypeInvalid);
            return;
        }
        m_peer = ack->limits;
        m_peer.receiveBufferSize = std::min(ack->limits.receiveBufferSize, m_limits.sendBufferSize);
        sendOpen(false);
        return;
    }
    StatusCode error = Status::BadTcpMessageTypeInvalid;
    const std::optional<SecureChunk> chunk = readChunk(frame, &error);
    if (!chunk) {
        fail(error);
        return;
    }
    MessageAssembler::Message message;
    switch (m_assembler.add(*chunk, &message, &error)) {
    case MessageAssembler::Result::Error:
        fail(error);
        return;
    case MessageAssembler::Result::Incomplete:
        return;
    case MessageAssembler::Result::Aborted:
        // The server gave up on one response: that request fails, the channel stays.
        message.requestId = chunk->requestId;
        if (const auto it = m_pending.find(chunk->requestId); it != m_pending.end()) {
            Handler handler = std::move(it->second.handler);
            m_pending.erase(it);
            handler(Status::BadResponseTooLarge, 0, nullptr);
        }
        return;
    case MessageAssembler::Result::Complete:
        break;
    }
    if (message.type == "OPN") {
        if (message.requestId != m_open_request_id) {
            fail(Status::BadTcpMessageTypeInvalid);
            return;
        }
        handleOpenResponse(message.body);
    } else {
        handleMessage(message.requestId, message.body);
    }
}

// Parses the chunk's headers, then checks and opens what its security protects.
std::optional<SecureChunk> ClientChannel::readChunk(const Frame &frame, StatusCode *error)
{
    const std::optional<SecureChunk> sealed = parseSecureChunk(frame);
    if (!sealed || sealed->type == "CLO" || (m_state == State::Open && sealed->channelId != m_channel_id))
        return std::nullopt;
    const bool asymmetric = sealed->type == "OPN";
    if (asymmetric && (*error = m_security.checkAsymmetricHeader(*sealed)) != Status::Good)
        return std::nullopt;
    const qsizetype header_size = frame.bytes.size() - sealed->body.size() - k_sequence_header_size;
    const std::optional<QByteArray> plain =
        m_security.unprotect(frame.bytes, asymmetric, header_size, sealed->tokenId, error);
    if (!plain)
        return std::nullopt;
    Frame opened = frame;
    opened.bytes = *plain;
    *error = Status::BadTcpMessageTypeInvalid;
    return parseSecureChunk(opened);
}

void ClientChannel::handleOpenResponse(const QByteArray &body)
{
    Decoder d(body);
    const NodeId type = d.nodeId();
    if (type == NodeId(0, ServiceFault::k_binary_id)) {
        ServiceFault fault;
        Reader{d}(fault);
        fail(d.ok() ? fault.responseHeader.serviceResult : Status::BadDecodingError);
        return;
    }
    OpenSecureChannelResponse response;
    Reader{d}(response);
    if (!d.ok() || type != NodeId(0, OpenSecureChannelResponse::k_binary_id)) {
        fail(Status::BadDecodingError);
        return;
    }
    const bool first = m_state == State::WaitOpen;
    const StatusCode keyed = m_security.setToken(response.securityToken.tokenId, m_client_nonce,
                                                 response.serverNonce);
    if (keyed != Status::Good) {
        fail(keyed);
        return;
    }
    m_channel_id = response.securityToken.channelId;
    m_token_id = response.securityToken.tokenId;
    const uint32_t lifetime = response.securityToken.revisedLifetime ? response.securityToken.revisedLifetime
                                                                     : m_lifetime_ms;
    m_renew_timer.start(static_cast<int>(std::min<uint64_t>(uint64_t(lifetime) * 3 / 4, INT32_MAX)));
    if (first) {
        m_state = State::Open;
        emit opened();
    }
}

void ClientChannel::handleMessage(uint32_t request_id, const QByteArray &body)
{
    const auto it = m_pending.find(request_id);
    if (it == m_pending.end())
        return;  // a response to a request that timed out
    Handler handler = std::move(it->second.handler);
    m_pending.erase(it);
    Decoder d(body);
    const NodeId type = d.nodeId();
    if (!d.ok() || type.ns != 0 || type.kind != NodeId::Numeric) {
        handler(Status::BadDecodingError, 0, nullptr);
        return;
    }
    if (type.numeric == ServiceFault::k_binary_id) {
        ServiceFault fault;
        Reader{d}(fault);
        handler(d.ok() ? fault.responseHeader.serviceResult : Status::BadDecodingError, type.numeric, nullptr);
        return;
    }
    handler(Status::Good, type.numeric, &d);
}

void ClientChannel::checkDeadlines()
{
    const qint64 now = nowMs();
    if (m_state != State::Open && m_state != State::Closed && now > m_open_deadline) {
        fail(Status::BadTimeout);
        return;
    }
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.deadline < now) {
            Handler handler = std::move(it->second.handler);
            it = m_pending.erase(it);
            handler(Status::BadTimeout, 0, nullptr);
            if (m_state == State::Closed)
                return;
        } else {
            ++it;
        }
    }
}

void ClientChannel::fail(StatusCode status)
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_deadline_timer.stop();
    m_renew_timer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    std::map<uint32_t, Pending> pending;
    pending.swap(m_pending);
    for (auto &[id, p] : pending)
        p.handler(status, 0, nullptr);
    emit failed(status);
}

}  // namespace ua

#include "ua_server_channel.h"

#include "ua_security_policy.h"
#include "ua_server.h"
#include "ua_services.h"

namespace ua {

ServerChannel::ServerChannel(Server *server, SendFunction send, int64_t now_ms)
    : m_server(server),
      m_send(std::move(send)),
      m_reader(server->config().transport.receiveBufferSize),
      m_assembler(server->config().transport),
      m_created_ms(now_ms),
      m_sessionless_since_ms(now_ms)
{
}

void ServerChannel::receive(const QByteArray &bytes, int64_t now_ms)
{
    if (m_state == State::Closed)
        return;
    m_reader.append(bytes);
    while (m_state != State::Closed) {
        StatusCode error = Status::Good;
        const std::optional<Frame> frame = m_reader.next(&error);
        if (error != Status::Good) {
            abort(error, "malformed frame");
            return;
        }
        if (!frame)
            return;
        handleFrame(*frame, now_ms);
    }
}

void ServerChannel::handleFrame(const Frame &frame, int64_t now_ms)
{
    if (frame.type == "HEL") {
        if (m_state != State::WaitHello)
            abort(Status::BadTcpMessageTypeInvalid, "unexpected Hello");
        else
            handleHello(frame);
        return;
    }
    if (m_state == State::WaitHello || (frame.type != "OPN" && frame.type != "MSG" && frame.type != "CLO")) {
        abort(Status::BadTcpMessageTypeInvalid, "unexpected message type");
        return;
    }
    handleSecureFrame(frame, now_ms);
}

void ServerChannel::handleHello(const Frame &frame)
{
    const std::optional<HelloMessage> hello = decodeHello(frame.bytes);
    if (!hello) {
        abort(Status::BadTcpMessageTypeInvalid, "malformed Hello");
        return;
    }
    const TransportLimits &ours = m_server->config().transport;
    AcknowledgeMessage ack;
    ack.limits.receiveBufferSize = std::min(ours.receiveBufferSize, hello->limits.sendBufferSize);
    ack.limits.sendBufferSize = std::min(ours.sendBufferSize, hello->limits.receiveBufferSize);
    ack.limits.maxMessageSize = ours.maxMessageSize;
    ack.limits.maxChunkCount = ours.maxChunkCount;
    m_peer.receiveBufferSize = ack.limits.sendBufferSize;
    m_peer.maxMessageSize = hello->limits.maxMessageSize == 0
                                ? ours.maxMessageSize
                                : std::min(ours.maxMessageSize, hello->limits.maxMessageSize);
    m_peer.maxChunkCount = hello->limits.maxChunkCount;
    m_reader.setMaxFrameSize(ack.limits.receiveBufferSize);
    m_state = State::WaitOpen;
    m_send(encodeAcknowledge(ack));
}

void ServerChannel::handleSecureFrame(const Frame &frame, int64_t now_ms)
{
    const std::optional<SecureChunk> chunk = parseSecureChunk(frame);
    if (!chunk) {
        abort(Status::BadTcpMessageTypeInvalid, "malformed chunk");
        return;
    }
    if (m_state == State::WaitOpen && chunk->type != "OPN") {
        abort(Status::BadTcpSecureChannelUnknown, "no secure channel");
        return;
    }
    if (m_state == State::Open && chunk->channelId != m_channel_id) {
        abort(Status::BadTcpSecureChannelUnknown, "wrong secure channel");
        return;
    }
    if (chunk->type == "OPN" && chunk->securityPolicyUri != securityPolicyNone().uri) {
        abort(Status::BadSecurityPolicyRejected, "security policy not offered");
        return;
    }
    if (chunk->type != "OPN" && chunk->tokenId != m_token_id && chunk->tokenId != m_previous_token_id) {
        abort(Status::BadSecureChannelTokenUnknown, "unknown token");
        return;
    }
    MessageAssembler::Message message;
    StatusCode error = Status::Good;
    switch (m_assembler.add(*chunk, &message, &error)) {
    case MessageAssembler::Result::Error:
        abort(error, "message exceeds the limits");
        return;
    case MessageAssembler::Result::Incomplete:
    case MessageAssembler::Result::Aborted:
        return;
    case MessageAssembler::Result::Complete:
        break;
    }
    if (message.type == "OPN") {
        handleOpen(message, now_ms);
    } else if (message.type == "CLO") {
        close();
    } else {
        m_server->handleServiceMessage(this, message.requestId, message.body);
    }
}

void ServerChannel::handleOpen(const MessageAssembler::Message &message, int64_t now_ms)
{
    // The asymmetric header was checked per chunk only for shape; the policy is checked here.
    Decoder d(message.body);
    const NodeId type = d.nodeId();
    OpenSecureChannelRequest request;
    Reader{d}(request);
    if (!d.ok() || type != NodeId(0, OpenSecureChannelRequest::k_binary_id)) {
        abort(Status::BadDecodingError, "malformed OpenSecureChannel");
        return;
    }
    if (request.securityMode != SecurityModeNone) {
        abort(Status::BadSecurityModeRejected, "only security mode None is offered");
        return;
    }
    const bool renew = request.requestType == OpenSecureChannelRequest::Renew;
    if (renew != (m_state == State::Open)) {
        abort(Status::BadTcpSecureChannelUnknown, renew ? "renewal without a channel" : "channel already open");
        return;
    }
    if (!renew)
        m_channel_id = m_server->nextChannelId();
    m_previous_token_id = m_token_id;
    m_token_id = m_server->nextTokenId();
    const ServerConfig &config = m_server->config();
    m_token_lifetime_ms = std::clamp(request.requestedLifetime, config.minChannelLifetimeMs,
                                     config.maxChannelLifetimeMs);
    m_token_created_ms = now_ms;
    m_state = State::Open;

    OpenSecureChannelResponse response;
    response.responseHeader.timestamp = nowTicks();
    response.responseHeader.requestHandle = request.requestHeader.requestHandle;
    response.serverProtocolVersion = k_protocol_version;
    response.securityToken = {m_channel_id, m_token_id, nowTicks(), m_token_lifetime_ms};
    response.serverNonce = QByteArray("");
    SecureChunk header;
    header.type = "OPN";
    header.channelId = m_channel_id;
    header.securityPolicyUri = securityPolicyNone().uri;
    header.requestId = message.requestId;
    for (const QByteArray &chunk : buildSecureChunks(header, encodeMessage(response), m_peer, &m_sequence_number))
        m_send(chunk);
}

void ServerChannel::sendResponse(uint32_t request_id, uint32_t request_handle, const QByteArray &encoded_message)
{
    if (m_state != State::Open)
        return;
    SecureChunk header;
    header.type = "MSG";
    header.channelId = m_channel_id;
    header.tokenId = m_token_id;
    header.requestId = request_id;
    const QList<QByteArray> chunks = buildSecureChunks(header, encoded_message, m_peer, &m_sequence_number);
    if (chunks.isEmpty()) {
        sendFault(request_id, request_handle, Status::BadResponseTooLarge);
        return;
    }
    for (const QByteArray &chunk : chunks)
        m_send(chunk);
}

void ServerChannel::sendFault(uint32_t request_id, uint32_t request_handle, StatusCode status)
{
    ServiceFault fault;
    fault.responseHeader.timestamp = nowTicks();
    fault.responseHeader.requestHandle = request_handle;
    fault.responseHeader.serviceResult = status;
    sendResponse(request_id, request_handle, encodeMessage(fault));
}

void ServerChannel::abort(StatusCode status, const QByteArray &reason)
{
    if (m_state == State::Closed)
        return;
    m_send(encodeError({status, reason}));
    close();
}

void ServerChannel::close()
{
    m_state = State::Closed;
    m_server->channelClosed(this);
}

void ServerChannel::checkTimeouts(int64_t now_ms, bool has_session)
{
    const ServerConfig &config = m_server->config();
    if (m_state == State::Closed)
        return;
    if (m_state != State::Open) {
        if (now_ms - m_created_ms > config.helloTimeoutMs)
            abort(Status::BadTimeout, "no secure channel opened in time");
        return;
    }
    // A token outlives its lifetime by a quarter before the channel is given up.
    if (now_ms - m_token_created_ms > static_cast<int64_t>(m_token_lifetime_ms) * 5 / 4) {
        abort(Status::BadSecureChannelClosed, "secure channel token expired");
        return;
    }
    if (has_session)
        m_sessionless_since_ms = now_ms;
    else if (now_ms - m_sessionless_since_ms > config.sessionlessChannelTimeoutMs)
        abort(Status::BadTimeout, "no session on the secure channel");
}

}  // namespace ua

#include "ua_tcp.h"

#include <QtEndian>

#include "ua_binary.h"

namespace ua {

namespace {

bool knownType(const QByteArray &type)
{
    static const char *const types[] = {"HEL", "ACK", "ERR", "RHE", "OPN", "MSG", "CLO"};
    for (const char *t : types)
        if (type == t)
            return true;
    return false;
}

bool secureType(const QByteArray &type)
{
    return type == "OPN" || type == "MSG" || type == "CLO";
}

// The frame header with the size filled in once the body is known.
QByteArray finishFrame(const char *type, char chunk_type, const QByteArray &body)
{
    Encoder e;
    e.buffer.append(type, 3);
    e.u8(static_cast<uint8_t>(chunk_type));
    e.u32(static_cast<uint32_t>(body.size() + k_message_header_size));
    e.buffer.append(body);
    return e.buffer;
}

void writeLimits(Encoder &e, const TransportLimits &limits)
{
    e.u32(limits.receiveBufferSize);
    e.u32(limits.sendBufferSize);
    e.u32(limits.maxMessageSize);
    e.u32(limits.maxChunkCount);
}

TransportLimits readLimits(Decoder &d)
{
    TransportLimits limits;
    limits.receiveBufferSize = d.u32();
    limits.sendBufferSize = d.u32();
    limits.maxMessageSize = d.u32();
    limits.maxChunkCount = d.u32();
    return limits;
}

bool buffersValid(const TransportLimits &limits)
{
    return limits.receiveBufferSize >= k_min_buffer_size && limits.sendBufferSize >= k_min_buffer_size;
}

Decoder bodyOf(const QByteArray &frame)
{
    if (frame.size() < k_message_header_size)
        return Decoder(nullptr, 0);
    return Decoder(frame.constData() + k_message_header_size, frame.size() - k_message_header_size);
}

}  // namespace

QByteArray encodeHello(const HelloMessage &message)
{
    Encoder e;
    e.u32(message.protocolVersion);
    writeLimits(e, message.limits);
    e.string(message.endpointUrl);
    return finishFrame("HEL", 'F', e.buffer);
}

QByteArray encodeAcknowledge(const AcknowledgeMessage &message)
{
    Encoder e;
    e.u32(message.protocolVersion);
    writeLimits(e, message.limits);
    return finishFrame("ACK", 'F', e.buffer);
}

QByteArray encodeError(const ErrorMessage &message)
{
    Encoder e;
    e.u32(message.error);
    e.string(message.reason.left(k_max_error_reason_length));
    return finishFrame("ERR", 'F', e.buffer);
}

std::optional<HelloMessage> decodeHello(const QByteArray &frame)
{
    Decoder d = bodyOf(frame);
    HelloMessage m;
    m.protocolVersion = d.u32();
    m.limits = readLimits(d);
    m.endpointUrl = d.string();
    if (!d.ok() || frame.size() < k_message_header_size || !d.atEnd() || !buffersValid(m.limits) ||
        m.endpointUrl.size() > k_max_endpoint_url_length)
        return std::nullopt;
    return m;
}

std::optional<AcknowledgeMessage> decodeAcknowledge(const QByteArray &frame)
{
    Decoder d = bodyOf(frame);
    AcknowledgeMessage m;
    m.protocolVersion = d.u32();
    m.limits = readLimits(d);
    if (!d.ok() || frame.size() < k_message_header_size || !d.atEnd() || !buffersValid(m.limits))
        return std::nullopt;
    return m;
}

std::optional<ErrorMessage> decodeError(const QByteArray &frame)
{
    Decoder d = bodyOf(frame);
    ErrorMessage m;
    m.error = d.u32();
    m.reason = d.string();
    if (!d.ok() || frame.size() < k_message_header_size || !d.atEnd())
        return std::nullopt;
    return m;
}

std::optional<Frame> FrameReader::next(StatusCode *error)
{
    if (buffered() < k_message_header_size)
        return std::nullopt;
    const char *at = m_buffer.constData() + m_offset;
    const uint32_t size = qFromLittleEndian<uint32_t>(at + 4);
    Frame frame;
    frame.type = QByteArray(at, 3);
    frame.chunkType = at[3];
    if (!knownType(frame.type)) {
        *error = Status::BadTcpMessageTypeInvalid;
        return std::nullopt;
    }
    const bool chunk_valid = frame.chunkType == 'F' ||
                             (secureType(frame.type) && (frame.chunkType == 'C' || frame.chunkType == 'A'));
    if (!chunk_valid || size < k_message_header_size) {
        *error = Status::BadTcpMessageTypeInvalid;
        return std::nullopt;
    }
    if (size > m_max) {
        *error = Status::BadTcpMessageTooLarge;
        return std::nullopt;
    }
    if (buffered() < size)
        return std::nullopt;
    frame.bytes = QByteArray(at, size);
    m_offset += size;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > 65536) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    return frame;
}

std::optional<SecureChunk> parseSecureChunk(const Frame &frame)
{
    if (!secureType(frame.type))
        return std::nullopt;
    Decoder d = bodyOf(frame.bytes);
    SecureChunk chunk;
    chunk.type = frame.type;
    chunk.chunkType = frame.chunkType;
    chunk.channelId = d.u32();
    if (frame.type == "OPN") {
        chunk.securityPolicyUri = d.string();
        chunk.senderCertificate = d.string();
        chunk.receiverThumbprint = d.string();
    } else {
        chunk.tokenId = d.u32();
    }
    chunk.sequenceNumber = d.u32();
    chunk.requestId = d.u32();
    if (!d.ok())
        return std::nullopt;
    chunk.body = d.bytes(d.remaining());
    return chunk;
}

namespace {

// Everything before the sequence header: the message header and the security header.
QByteArray encodeChunkHeaders(const SecureChunk &header)
{
    Encoder e;
    e.buffer.append(k_message_header_size, '\0');
    e.u32(header.channelId);
    if (header.type == "OPN") {
        e.string(header.securityPolicyUri);
        e.string(header.senderCertificate);
        e.string(header.receiverThumbprint);
    } else {
        e.u32(header.tokenId);
    }
    return e.buffer;
}

}  // namespace

qsizetype secureChunkHeaderSize(const SecureChunk &header)
{
    return encodeChunkHeaders(header).size();
}

QList<QByteArray> buildSecureChunks(const SecureChunk &header, const QByteArray &body, const TransportLimits &peer,
                                    uint32_t *sequence_number, qsizetype body_per_chunk)
{
    Encoder security;
    security.buffer = encodeChunkHeaders(header).mid(k_message_header_size);
    const qsizetype overhead = k_message_header_size + security.buffer.size() + k_sequence_header_size;
    const qsizetype per_chunk = body_per_chunk > 0 ? body_per_chunk
                                                   : static_cast<qsizetype>(peer.receiveBufferSize) - overhead;
    if (per_chunk <= 0 || (peer.maxMessageSize != 0 && body.size() > peer.maxMessageSize))
        return {};
    const qsizetype count = body.isEmpty() ? 1 : (body.size() + per_chunk - 1) / per_chunk;
    if (peer.maxChunkCount != 0 && count > peer.maxChunkCount)
        return {};
    QList<QByteArray> chunks;
    chunks.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        Encoder e;
        e.buffer = security.buffer;
        e.u32(++*sequence_number);
        e.u32(header.requestId);
        e.buffer.append(body.mid(i * per_chunk, per_chunk));
        chunks.append(finishFrame(header.type.constData(), i + 1 == count ? 'F' : 'C', e.buffer));
    }
    return chunks;
}

MessageAssembler::Result MessageAssembler::add(const SecureChunk &chunk, Message *out, StatusCode *error)
{
    if (chunk.chunkType == 'A') {
        m_partial = Message();
        m_chunks = 0;
        return Result::Aborted;
    }
    if (m_chunks > 0 && (chunk.requestId != m_partial.requestId || chunk.type != m_partial.type)) {
        *error = Status::BadTcpMessageTypeInvalid;  // chunks of two messages interleaved
        return Result::Error;
    }
    if (m_chunks == 0) {
        m_partial.type = chunk.type;
        m_partial.requestId = chunk.requestId;
        m_partial.tokenId = chunk.tokenId;
    }
    ++m_chunks;
    if ((m_limits.maxChunkCount != 0 && m_chunks > m_limits.maxChunkCount) ||
        (m_limits.maxMessageSize != 0 && m_partial.body.size() + chunk.body.size() > m_limits.maxMessageSize)) {
        *error = Status::BadTcpMessageTooLarge;
        return Result::Error;
    }
    m_partial.body.append(chunk.body);
    if (chunk.chunkType == 'C')
        return Result::Incomplete;
    *out = std::move(m_partial);
    m_partial = Message();
    m_chunks = 0;
    return Result::Complete;
}

}  // namespace ua

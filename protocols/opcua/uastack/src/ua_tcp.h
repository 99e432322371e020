// UA TCP framing: the connection handshake messages, the secure conversation chunk headers, the
// splitting of a message into chunks and the bounded reassembly of chunks into messages.
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

#include "ua_status.h"

namespace ua {

constexpr uint32_t k_protocol_version = 0;
constexpr uint32_t k_min_buffer_size = 8192;
constexpr int k_message_header_size = 8;  // type (3), chunk type (1), size (4)
constexpr int k_sequence_header_size = 8;
constexpr int k_max_endpoint_url_length = 4096;
constexpr int k_max_error_reason_length = 4096;
constexpr const char *k_transport_profile_uri =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// What one side accepts; the handshake exchanges them.
struct TransportLimits {
    uint32_t receiveBufferSize = 65535;
    uint32_t sendBufferSize = 65535;
    uint32_t maxMessageSize = 16 * 1024 * 1024;
    uint32_t maxChunkCount = 512;
};

struct HelloMessage {
    uint32_t protocolVersion = k_protocol_version;
    TransportLimits limits;
    QByteArray endpointUrl;
};

struct AcknowledgeMessage {
    uint32_t protocolVersion = k_protocol_version;
    TransportLimits limits;
};

struct ErrorMessage {
    StatusCode error = Status::Good;
    QByteArray reason;
};

QByteArray encodeHello(const HelloMessage &message);
QByteArray encodeAcknowledge(const AcknowledgeMessage &message);
QByteArray encodeError(const ErrorMessage &message);
// The bodies after the eight-byte header; nothing when malformed.
std::optional<HelloMessage> decodeHello(const QByteArray &frame);
std::optional<AcknowledgeMessage> decodeAcknowledge(const QByteArray &frame);
std::optional<ErrorMessage> decodeError(const QByteArray &frame);

// One complete frame off the byte stream.
struct Frame {
    QByteArray type;  // "HEL", "ACK", "ERR", "OPN", "MSG", "CLO"
    char chunkType = 'F';
    QByteArray bytes;  // the whole frame, header included
};

// Cuts a TCP byte stream into frames; a frame larger than max_frame_size, smaller than a header, or of an
// unknown type is an error, after which the connection must close.
class FrameReader {
public:
    explicit FrameReader(uint32_t max_frame_size) : m_max(max_frame_size) {}
    void setMaxFrameSize(uint32_t size) { m_max = size; }
    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    // The next frame, nothing while incomplete; *error is set (and nothing returned) on a bad frame.
    std::optional<Frame> next(StatusCode *error);
    qsizetype buffered() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    uint32_t m_max;
};

// One chunk of a secure conversation message.
struct SecureChunk {
    QByteArray type;  // "OPN", "MSG" or "CLO"
    char chunkType = 'F';  // 'F' final, 'C' intermediate, 'A' abort
    uint32_t channelId = 0;
    // OPN: the asymmetric security header; MSG and CLO: the token id.
    QByteArray securityPolicyUri;
    QByteArray senderCertificate;
    QByteArray receiverThumbprint;
    uint32_t tokenId = 0;
    uint32_t sequenceNumber = 0;
    uint32_t requestId = 0;
    QByteArray body;
};

std::optional<SecureChunk> parseSecureChunk(const Frame &frame);

// The bytes before a chunk's sequence header: message header and security header.
qsizetype secureChunkHeaderSize(const SecureChunk &header);

// The chunks of one message, in the clear; empty when the message needs more chunks or bytes than the peer
// accepts. sequence_number is the last number used and is advanced per chunk. body_per_chunk, when given,
// leaves room in each chunk for what a security policy adds.
QList<QByteArray> buildSecureChunks(const SecureChunk &header, const QByteArray &body, const TransportLimits &peer,
                                    uint32_t *sequence_number, qsizetype body_per_chunk = 0);

// Reassembles chunks of one message at a time, within a byte and chunk bound.
class MessageAssembler {
public:
    struct Message {
        QByteArray type;
        uint32_t requestId = 0;
        uint32_t tokenId = 0;
        QByteArray body;
    };
    enum class Result { Incomplete, Complete, Aborted, Error };

    explicit MessageAssembler(const TransportLimits &limits) : m_limits(limits) {}
    Result add(const SecureChunk &chunk, Message *out, StatusCode *error);

private:
    TransportLimits m_limits;
    Message m_partial;
    uint32_t m_chunks = 0;
};

}  // namespace ua

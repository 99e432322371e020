// The client end of one secure channel over a TCP connection: handshake, open, renewal with fresh nonces
// and keys at three quarters of the token's lifetime, every chunk protected as the channel's security
// says, requests matched to their responses with a time-out each.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

#include "ua_binary.h"
#include "ua_channel_security.h"
#include "ua_tcp.h"

class QTcpSocket;

namespace ua {

// Now on the wall clock in milliseconds: the client's deadlines and publish times are measured on it.
qint64 nowMs();

class ClientChannel : public QObject {
    Q_OBJECT
public:
    // status is Good with the response's type id and a decoder at its first field, or the service fault's
    // result, or the reason the response will never come (time-out, channel lost) with no decoder.
    using Handler = std::function<void(StatusCode status, uint32_t type_id, Decoder *body)>;

    ClientChannel(const TransportLimits &limits, uint32_t lifetime_ms, int request_timeout_ms,
                  QObject *parent = nullptr);
    ~ClientChannel() override;

    void open(const QString &endpoint_url, const ChannelSecurity &security = ChannelSecurity());
    // The message is a service request body as encodeMessage builds it.
    void send(const QByteArray &message, Handler handler, int timeout_ms = 0);
    // Says CLO and closes the connection; pending requests are dropped without their handlers.
    void close();
    bool isOpen() const { return m_state == State::Open; }
    uint32_t channelId() const { return m_channel_id; }
    uint32_t tokenId() const { return m_token_id; }
    const ChannelSecurity &security() const { return m_security; }
    int pendingRequests() const { return static_cast<int>(m_pending.size()); }

signals:
    void opened();
    // The channel is gone, or could not be opened.
    void failed(ua::StatusCode status);

private:
    enum class State { Idle, Connecting, WaitAcknowledge, WaitOpen, Open, Closed };
    struct Pending {
        Handler handler;
        qint64 deadline = 0;
    };

    void sendOpen(bool renew);
    void onReadyRead();
    void handleFrame(const Frame &frame);
    void handleOpenResponse(const QByteArray &body);
    void handleMessage(uint32_t request_id, const QByteArray &body);
    void fail(StatusCode status);
    void checkDeadlines();
    bool sendChunks(const QByteArray &type, uint32_t request_id, const QByteArray &body);
    std::optional<SecureChunk> readChunk(const Frame &frame, StatusCode *error);

    TransportLimits m_limits;
    TransportLimits m_peer;
    uint32_t m_lifetime_ms;
    int m_request_timeout_ms;
    QTcpSocket *m_socket = nullptr;
    State m_state = State::Idle;
    QByteArray m_endpoint_url;
    FrameReader m_reader;
    MessageAssembler m_assembler;
    uint32_t m_channel_id = 0;
    uint32_t m_token_id = 0;
    uint32_t m_sequence_number = 0;
    uint32_t m_last_request_id = 0;
    uint32_t m_open_request_id = 0;
    ChannelSecurity m_security;
    QByteArray m_client_nonce;  // of the OpenSecureChannel request under way
    std::map<uint32_t, Pending> m_pending;
    QTimer m_deadline_timer;
    QTimer m_renew_timer;
    qint64 m_open_deadline = 0;
};

}  // namespace ua

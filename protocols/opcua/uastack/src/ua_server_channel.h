// One client connection of a server: the handshake, the secure channel (policy None) and the chunking of
// service messages. It knows no socket: bytes come in through receive() and leave through the send
// function, so the same object serves a TCP connection and a fuzz target.
#pragma once

#include <QByteArray>
#include <functional>

#include "ua_tcp.h"

namespace ua {

class Server;

class ServerChannel {
public:
    using SendFunction = std::function<void(const QByteArray &bytes)>;

    ServerChannel(Server *server, SendFunction send, int64_t now_ms);

    void receive(const QByteArray &bytes, int64_t now_ms);
    // Sends a service response; a response beyond the peer's limits becomes a BadResponseTooLarge fault.
    void sendResponse(uint32_t request_id, uint32_t request_handle, const QByteArray &encoded_message);
    void sendFault(uint32_t request_id, uint32_t request_handle, StatusCode status);
    // Says ERR with the status and closes.
    void abort(StatusCode status, const QByteArray &reason);
    void checkTimeouts(int64_t now_ms, bool has_session);

    bool closed() const { return m_state == State::Closed; }
    bool open() const { return m_state == State::Open; }
    uint32_t channelId() const { return m_channel_id; }

private:
    enum class State { WaitHello, WaitOpen, Open, Closed };

    void handleFrame(const Frame &frame, int64_t now_ms);
    void handleHello(const Frame &frame);
    void handleOpen(const MessageAssembler::Message &message, int64_t now_ms);
    void handleSecureFrame(const Frame &frame, int64_t now_ms);
    void close();

    Server *m_server;
    SendFunction m_send;
    State m_state = State::WaitHello;
    FrameReader m_reader;
    MessageAssembler m_assembler;
    TransportLimits m_peer;  // what the client accepts from us
    uint32_t m_channel_id = 0;
    uint32_t m_token_id = 0;
    uint32_t m_previous_token_id = 0;
    int64_t m_token_created_ms = 0;
    uint32_t m_token_lifetime_ms = 0;
    uint32_t m_sequence_number = 0;
    int64_t m_created_ms = 0;
    int64_t m_sessionless_since_ms = 0;
};

}  // namespace ua

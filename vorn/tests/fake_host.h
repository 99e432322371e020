// A host table for unit tests: a clock that moves only when the stack waits or the test says,
// and sockets whose traffic the test scripts and inspects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "vorn/platform.h"

namespace vorn_test {


struct Datagram {
    vorn_sockaddr peer;  // source of an inbound datagram, destination of an outbound one
    Bytes bytes;
};

struct FakeSocket {
    int kind = VORN_SOCKET_TCP;
    bool bound = false;
    vorn_sockaddr local{0, 0};
    bool connected = false;
    vorn_sockaddr remote{0, 0};
    bool listening = false;
    bool peer_closed = false;      // recv reports the end of the stream once the inbound bytes are read
    bool closed = false;           // closed by the stack
    size_t send_limit = SIZE_MAX;  // most bytes one send call takes
    Bytes inbound;                 // stream bytes waiting to be received
    Bytes outbound;                // stream bytes the stack sent
    std::deque<Datagram> inbound_datagrams;
    std::vector<Datagram> outbound_datagrams;
    std::deque<FakeSocket *> pending_accepts;
    vorn_sockaddr accept_peer{0, 0};
};

// The fake host is process-wide because the host table is; each test resets it.
class FakeHost {
public:
    static FakeHost &instance();
    // Clears every socket, sets the clock to 1000 ms and registers the fake table.
    void reset();

    uint64_t now_ms = 1000;
    // Called after every stream send, with the socket: scripted peers answer here.
    std::function<void(FakeSocket &)> on_stream_send;
    // Called after every datagram the stack sends, with the socket and the datagram.
    std::function<void(FakeSocket &, const Datagram &)> on_datagram_send;
    // Called when the stack connects a TCP socket; a non-zero result fails the connect.
    std::function<vorn_status(FakeSocket &)> on_connect;
    std::vector<std::string> log_lines;

    std::vector<std::unique_ptr<FakeSocket>> sockets;  // every socket ever created, in order
    FakeSocket *socket_bound_to(uint16_t port, int kind);
    FakeSocket *add_pending_accept(FakeSocket &listener, vorn_sockaddr peer);
    size_t open_socket_count() const;

    const vorn_platform *table() const;
};

vorn_ipv4 ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

}  // namespace vorn_test

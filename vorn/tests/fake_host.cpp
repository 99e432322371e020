#include "fake_host.h"

#include <algorithm>
#include <cstring>

namespace vorn_test {
namespace {

FakeSocket *as_fake(vorn_socket socket)
{
    return reinterpret_cast<FakeSocket *>(socket);
}

vorn_socket as_handle(FakeSocket *socket)
{
    return reinterpret_cast<vorn_socket>(socket);
}

FakeHost &host()
{
    return FakeHost::instance();
}

uint64_t fake_monotonic_ms()
{
    return host().now_ms;
}

void fake_sleep_ms(uint32_t ms)
{
    host().now_ms += ms;
}

int g_mutex_token;

vorn_status fake_mutex_create(vorn_mutex *out)
{
    *out = reinterpret_cast<vorn_mutex>(&g_mutex_token);
    return VORN_OK;
}

void fake_mutex_noop(vorn_mutex) {}

vorn_status fake_socket_create(int kind, vorn_socket *out)
{
    auto socket = std::make_unique<FakeSocket>();
    socket->kind = kind == VORN_SOCKET_TCP ? VORN_SOCKET_TCP : VORN_SOCKET_UDP;
    *out = as_handle(socket.get());
    host().sockets.push_back(std::move(socket));
    return VORN_OK;
}

vorn_status fake_socket_close(vorn_socket socket)
{
    if (socket == nullptr)
        return VORN_ERR_INVALID_ARGUMENT;
    as_fake(socket)->closed = true;
    return VORN_OK;
}

vorn_status fake_socket_bind(vorn_socket socket, vorn_sockaddr address)
{
    as_fake(socket)->bound = true;
    as_fake(socket)->local = address;
    return VORN_OK;
}

vorn_status fake_socket_listen(vorn_socket socket, int)
{
    as_fake(socket)->listening = true;
    return VORN_OK;
}

vorn_status fake_socket_accept(vorn_socket listener, vorn_socket *out, vorn_sockaddr *peer)
{
    FakeSocket *fake = as_fake(listener);
    if (fake->pending_accepts.empty())
        return VORN_ERR_IO;
    FakeSocket *accepted = fake->pending_accepts.front();
    fake->pending_accepts.pop_front();
    *out = as_handle(accepted);
    if (peer != nullptr)
        *peer = accepted->accept_peer;
    return VORN_OK;
}

vorn_status fake_socket_connect(vorn_socket socket, vorn_sockaddr address)
{
    FakeSocket *fake = as_fake(socket);
    fake->connected = true;
    fake->remote = address;
    return host().on_connect ? host().on_connect(*fake) : VORN_OK;
}

vorn_status fake_set_flag(vorn_socket socket, int)
{
    return socket == nullptr ? VORN_ERR_INVALID_ARGUMENT : VORN_OK;
}

vorn_status fake_socket_send(vorn_socket socket, const uint8_t *bytes, size_t length, size_t *sent)
{
    FakeSocket *fake = as_fake(socket);
    if (fake->peer_closed)
        return VORN_ERR_IO;
    const size_t taken = std::min(length, fake->send_limit);
    fake->outbound.insert(fake->outbound.end(), bytes, bytes + taken);
    if (sent != nullptr)
        *sent = taken;
    if (host().on_stream_send)
        host().on_stream_send(*fake);
    return VORN_OK;
}

vorn_status fake_socket_recv(vorn_socket socket, uint8_t *buffer, size_t capacity, size_t *received)
{
    FakeSocket *fake = as_fake(socket);
    *received = 0;
    if (fake->inbound.empty())
        return fake->peer_closed ? VORN_ERR_IO : VORN_OK;
    const size_t count = std::min(capacity, fake->inbound.size());
    std::memcpy(buffer, fake->inbound.data(), count);
    fake->inbound.erase(fake->inbound.begin(), fake->inbound.begin() + static_cast<std::ptrdiff_t>(count));
    *received = count;
    return VORN_OK;
}

vorn_status fake_socket_sendto(vorn_socket socket, const uint8_t *bytes, size_t length, vorn_sockaddr address,
                               size_t *sent)
{
    FakeSocket *fake = as_fake(socket);
    fake->outbound_datagrams.push_back({address, Bytes(bytes, bytes + length)});
    if (sent != nullptr)
        *sent = length;
    if (host().on_datagram_send)
        host().on_datagram_send(*fake, fake->outbound_datagrams.back());
    return VORN_OK;
}

vorn_status fake_socket_recvfrom(vorn_socket socket, uint8_t *buffer, size_t capacity, vorn_sockaddr *source,
                                 size_t *received)
{
    FakeSocket *fake = as_fake(socket);
    *received = 0;
    if (fake->inbound_datagrams.empty())
        return VORN_OK;
    Datagram datagram = std::move(fake->inbound_datagrams.front());
    fake->inbound_datagrams.pop_front();
    const size_t count = std::min(capacity, datagram.bytes.size());
    std::memcpy(buffer, datagram.bytes.data(), count);
    if (source != nullptr)
        *source = datagram.peer;
    *received = count;
    return VORN_OK;
}

// Nothing arrives while the stack waits unless a script put it there: a wait that finds
// nothing readable lets the whole time-out pass.
vorn_status fake_poll(const vorn_socket *read_sockets, size_t read_count, const vorn_socket *, size_t,
                      uint32_t timeout_ms)
{
    for (size_t i = 0; i < read_count; ++i) {
        FakeSocket *fake = as_fake(read_sockets[i]);
        if (fake != nullptr && (!fake->inbound.empty() || !fake->inbound_datagrams.empty() || fake->peer_closed))
            return VORN_OK;
    }
    host().now_ms += timeout_ms;
    return VORN_ERR_TIMEOUT;
}

int fake_socket_fd(vorn_socket)
{
    return -1;
}

vorn_status fake_local_ip(vorn_ipv4 subnet, uint8_t, vorn_ipv4 *out)
{
    *out = subnet;  // the test subnets' network address stands in for the local interface
    return VORN_OK;
}

void fake_log(int, const char *tag, const char *text)
{
    host().log_lines.push_back(std::string(tag) + ": " + text);
}

const vorn_platform k_fake_table = {
    fake_monotonic_ms,   fake_sleep_ms,        fake_mutex_create,  fake_mutex_noop,     fake_mutex_noop,
    fake_mutex_noop,     fake_socket_create,   fake_socket_close,  fake_socket_bind,    fake_socket_listen,
    fake_socket_accept,  fake_socket_connect,  fake_set_flag,      fake_set_flag,       fake_socket_send,
    fake_socket_recv,    fake_socket_sendto,   fake_socket_recvfrom, fake_poll,         fake_socket_fd,
    fake_local_ip,       fake_log,
};

}  // namespace

FakeHost &FakeHost::instance()
{
    static FakeHost host;
    return host;
}

void FakeHost::reset()
{
    now_ms = 1000;
    on_stream_send = nullptr;
    on_connect = nullptr;
    on_datagram_send = nullptr;
    log_lines.clear();
    sockets.clear();
    vorn_platform_set(&k_fake_table);
}

FakeSocket *FakeHost::socket_bound_to(uint16_t port, int kind)
{
    for (auto &socket : sockets)
        if (socket->bound && socket->local.port == port && socket->kind == kind)
            return socket.get();
    return nullptr;
}

FakeSocket *FakeHost::add_pending_accept(FakeSocket &listener, vorn_sockaddr peer)
{
    auto socket = std::make_unique<FakeSocket>();
    socket->accept_peer = peer;
    FakeSocket *raw = socket.get();
    sockets.push_back(std::move(socket));
    listener.pending_accepts.push_back(raw);
    return raw;
}

size_t FakeHost::open_socket_count() const
{
    return static_cast<size_t>(std::count_if(sockets.begin(), sockets.end(),
                                              [](const auto &socket) { return !socket->closed; }));
}

const vorn_platform *FakeHost::table() const
{
    return &k_fake_table;
}

vorn_ipv4 ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t octets[4] = {a, b, c, d};
    vorn_ipv4 address;
    std::memcpy(&address, octets, 4);
    return address;
}

}  // namespace vorn_test

#include "loopback_host.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

namespace vorn_test {
namespace {

constexpr uint16_t k_encap_port = 44818;
constexpr uint16_t k_io_port = 2222;

vorn_platform g_table;
std::atomic<uint16_t> g_tcp_encap{0};
std::atomic<uint16_t> g_udp_encap{0};
std::atomic<uint16_t> g_udp_io{0};

std::atomic<uint16_t> *slot_for(int kind, uint16_t port)
{
    if (port == k_encap_port)
        return kind == VORN_SOCKET_TCP ? &g_tcp_encap : &g_udp_encap;
    if (port == k_io_port && kind != VORN_SOCKET_TCP)
        return &g_udp_io;
    return nullptr;
}

int kind_of(vorn_socket socket)
{
    int type = 0;
    socklen_t length = sizeof type;
    getsockopt(vorn_platform_host_table()->socket_fd(socket), SOL_SOCKET, SO_TYPE, &type, &length);
    return type == SOCK_STREAM ? VORN_SOCKET_TCP : VORN_SOCKET_UDP;
}

vorn_status redirect_bind(vorn_socket socket, vorn_sockaddr address)
{
    std::atomic<uint16_t> *slot = slot_for(kind_of(socket), address.port);
    if (slot == nullptr)
        return vorn_platform_host_table()->socket_bind(socket, address);
    // The first bind picks a free port; later ones (an adapter started again) take the same.
    address.port = slot->load();
    const vorn_status status = vorn_platform_host_table()->socket_bind(socket, address);
    if (status != VORN_OK)
        return status;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(vorn_platform_host_table()->socket_fd(socket), reinterpret_cast<sockaddr *>(&bound), &length);
    slot->store(ntohs(bound.sin_port));
    return VORN_OK;
}

vorn_status redirect_connect(vorn_socket socket, vorn_sockaddr address)
{
    if (address.port == k_encap_port)
        address.port = g_tcp_encap.load();
    return vorn_platform_host_table()->socket_connect(socket, address);
}

vorn_status redirect_sendto(vorn_socket socket, const uint8_t *bytes, size_t length, vorn_sockaddr address,
                            size_t *sent)
{
    if (std::atomic<uint16_t> *slot = slot_for(VORN_SOCKET_UDP, address.port))
        address.port = slot->load();
    return vorn_platform_host_table()->socket_sendto(socket, bytes, length, address, sent);
}

}  // namespace

void use_loopback_host()
{
    g_tcp_encap.store(0);
    g_udp_encap.store(0);
    g_udp_io.store(0);
    g_table = *vorn_platform_host_table();
    g_table.socket_bind = redirect_bind;
    g_table.socket_connect = redirect_connect;
    g_table.socket_sendto = redirect_sendto;
    vorn_platform_set(&g_table);
}

uint16_t loopback_port(int kind, uint16_t fixed_port)
{
    std::atomic<uint16_t> *slot = slot_for(kind, fixed_port);
    return slot != nullptr ? slot->load() : 0;
}

}  // namespace vorn_test

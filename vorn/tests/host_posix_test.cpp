// The POSIX host table against the real kernel, on loopback only.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

#include "fake_host.h"
#include "vorn/platform.h"

using vorn_test::ipv4;

namespace {

const vorn_platform &host()
{
    return *vorn_platform_host_table();
}

uint16_t bound_port(vorn_socket socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(host().socket_fd(socket), reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

vorn_socket udp_on_loopback()
{
    vorn_socket socket = nullptr;
    EXPECT_EQ(host().socket_create(VORN_SOCKET_UDP, &socket), VORN_OK);
    EXPECT_EQ(host().socket_bind(socket, {ipv4(127, 0, 0, 1), 0}), VORN_OK);
    EXPECT_EQ(host().socket_set_nonblocking(socket, 1), VORN_OK);
    return socket;
}

TEST(HostRegistration, SetRefusesNullAndKeepsTheTable)
{
    ASSERT_EQ(vorn_platform_host_init(), VORN_OK);
    EXPECT_EQ(vorn_platform_get(), vorn_platform_host_table());
    EXPECT_EQ(vorn_platform_set(nullptr), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_platform_get(), vorn_platform_host_table());
}

TEST(HostPoll, WatchesAtMost32Sockets)
{
    std::vector<vorn_socket> sockets;
    sockets.push_back(nullptr);  // null entries are skipped, not counted
    for (int i = 0; i < 40; ++i)
        sockets.push_back(udp_on_loopback());
    vorn_socket sender = udp_on_loopback();
    const uint8_t byte = 1;
    // Socket 34 (the 34th non-null) is outside the watched set.
    ASSERT_EQ(host().socket_sendto(sender, &byte, 1, {ipv4(127, 0, 0, 1), bound_port(sockets[34])}, nullptr), VORN_OK);
    EXPECT_EQ(host().poll(sockets.data(), sockets.size(), nullptr, 0, 50), VORN_ERR_TIMEOUT);
    // Socket 32 is the 32nd non-null one and is watched.
    ASSERT_EQ(host().socket_sendto(sender, &byte, 1, {ipv4(127, 0, 0, 1), bound_port(sockets[32])}, nullptr), VORN_OK);
    EXPECT_EQ(host().poll(sockets.data(), sockets.size(), nullptr, 0, 1000), VORN_OK);
    for (vorn_socket socket : sockets)
        if (socket != nullptr)
            host().socket_close(socket);
    host().socket_close(sender);
}

TEST(HostStream, IdleReceiveIsEmptyAndClosedPeerIsAnError)
{
    vorn_socket listener = nullptr, client = nullptr, server = nullptr;
    ASSERT_EQ(host().socket_create(VORN_SOCKET_TCP, &listener), VORN_OK);
    ASSERT_EQ(host().socket_bind(listener, {ipv4(127, 0, 0, 1), 0}), VORN_OK);
    ASSERT_EQ(host().socket_listen(listener, 4), VORN_OK);
    ASSERT_EQ(host().socket_set_nonblocking(listener, 1), VORN_OK);
    vorn_sockaddr peer{};
    EXPECT_EQ(host().socket_accept(listener, &server, &peer), VORN_ERR_IO);  // nothing pending
    ASSERT_EQ(host().socket_create(VORN_SOCKET_TCP, &client), VORN_OK);
    ASSERT_EQ(host().socket_connect(client, {ipv4(127, 0, 0, 1), bound_port(listener)}), VORN_OK);
    ASSERT_EQ(host().poll(&listener, 1, nullptr, 0, 1000), VORN_OK);
    ASSERT_EQ(host().socket_accept(listener, &server, &peer), VORN_OK);
    EXPECT_EQ(peer.address, ipv4(127, 0, 0, 1));
    EXPECT_EQ(peer.port, bound_port(client));
    ASSERT_EQ(host().socket_set_nonblocking(server, 1), VORN_OK);

    uint8_t buffer[16];
    size_t received = 99;
    EXPECT_EQ(host().socket_recv(server, buffer, sizeof buffer, &received), VORN_OK);
    EXPECT_EQ(received, 0u);
    const uint8_t hello[] = {'h', 'i'};
    size_t sent = 0;
    ASSERT_EQ(host().socket_send(client, hello, 2, &sent), VORN_OK);
    EXPECT_EQ(sent, 2u);
    ASSERT_EQ(host().poll(&server, 1, nullptr, 0, 1000), VORN_OK);
    EXPECT_EQ(host().socket_recv(server, buffer, sizeof buffer, &received), VORN_OK);
    EXPECT_EQ(received, 2u);

    host().socket_close(client);
    ASSERT_EQ(host().poll(&server, 1, nullptr, 0, 1000), VORN_OK);
    EXPECT_EQ(host().socket_recv(server, buffer, sizeof buffer, &received), VORN_ERR_IO);
    // Sending to a peer that is gone reports an error and never raises SIGPIPE.
    vorn_status status = VORN_OK;
    for (int i = 0; i < 10 && status == VORN_OK; ++i)
        status = host().socket_send(server, hello, 2, &sent);
    EXPECT_EQ(status, VORN_ERR_IO);
    host().socket_close(server);
    host().socket_close(listener);
    EXPECT_EQ(host().socket_close(nullptr), VORN_ERR_INVALID_ARGUMENT);
}

TEST(HostInterfaces, LocalAddressForSubnet)
{
    vorn_ipv4 address = 0;
    EXPECT_EQ(host().get_local_ip_for_subnet(ipv4(127, 0, 0, 0), 0, &address), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(host().get_local_ip_for_subnet(ipv4(127, 0, 0, 0), 33, &address), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(host().get_local_ip_for_subnet(ipv4(127, 0, 0, 0), 8, nullptr), VORN_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(host().get_local_ip_for_subnet(ipv4(127, 0, 0, 0), 8, &address), VORN_OK);
    EXPECT_EQ(address, ipv4(127, 0, 0, 1));
    EXPECT_EQ(host().get_local_ip_for_subnet(ipv4(127, 0, 0, 1), 32, &address), VORN_OK);
    // 198.51.100.0/24 is a documentation range no test machine holds.
    EXPECT_EQ(host().get_local_ip_for_subnet(ipv4(198, 51, 100, 0), 24, &address), VORN_ERR_NOT_FOUND);
}

TEST(HostInterfaces, InterfaceConfigurationOfAnAddress)
{
    vorn_interface_config config{};
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(vorn_platform_host_get_interface_config_for_ip(ipv4(127, 0, 0, 1), nullptr), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_platform_host_get_mac_for_ip(ipv4(127, 0, 0, 1), nullptr), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_platform_host_get_mac_for_ip(ipv4(198, 51, 100, 1), mac), VORN_ERR_NOT_FOUND);
    EXPECT_EQ(mac[0], 0);
    ASSERT_EQ(vorn_platform_host_get_interface_config_for_ip(ipv4(127, 0, 0, 1), &config), VORN_OK);
    EXPECT_EQ(config.ip_address, ipv4(127, 0, 0, 1));
    EXPECT_EQ(config.network_mask, ipv4(255, 0, 0, 0));
}

TEST(HostMutex, CreateLockUnlockDestroy)
{
    vorn_mutex mutex = nullptr;
    ASSERT_EQ(host().mutex_create(&mutex), VORN_OK);
    host().mutex_lock(mutex);
    host().mutex_unlock(mutex);
    host().mutex_destroy(mutex);
    host().mutex_destroy(nullptr);
    const uint64_t before = host().monotonic_ms();
    host().sleep_ms(5);
    EXPECT_GE(host().monotonic_ms() - before, 5u);
}

}  // namespace

// The wrapped host table: in an Adapter scope the stack's binds to the fixed
// ports land on the configured ones; in a Scanner scope its connects and
// datagrams to them go to the configured ones; scopes nest and belong to
// their thread.
#include "ethernet_ip_protocol_base.h"
#include "ethernet_ip_test_support.h"

#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <barrier>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace EthernetIpTest;
using EthernetIpPlatform::PortRole;
using EthernetIpPlatform::ScopedPorts;

namespace {

const vorn_ipv4 kLoopback = EthernetIpProtocolBase::ToVornAddress(0x7F000001);

class EthernetIpPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(EthernetIpPlatform::Initialize(), VORN_OK);
        host = vorn_platform_get();
    }

    const vorn_platform* host = nullptr;
};

// The local port a stack socket was bound to.
quint16 BoundPort(const vorn_platform* host, vorn_socket socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(host->socket_fd(socket), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

vorn_status ConnectTo(const vorn_platform* host, quint16 port)
{
    vorn_socket socket = nullptr;
    if (host->socket_create(VORN_SOCKET_TCP, &socket) != VORN_OK)
        return VORN_ERR_IO;
    const vorn_status status = host->socket_connect(socket, {kLoopback, port});
    host->socket_close(socket);
    return status;
}

// Accepts one connection of the listener; false when none came.
bool TakeConnection(QTcpServer& listener, int timeout_ms = 2000)
{
    if (!listener.hasPendingConnections() && !listener.waitForNewConnection(timeout_ms))
        return false;
    listener.nextPendingConnection();  // a child of the listener, which frees it
    return true;
}

TEST_F(EthernetIpPlatformTest, AnAdapterScopeMovesTheStacksBinds)
{
    const Ports ports = FreePorts();
    ScopedPorts scope(PortRole::Adapter, ports.tcp, ports.udp, {});
    vorn_socket tcp = nullptr;
    vorn_socket udp = nullptr;
    ASSERT_EQ(host->socket_create(VORN_SOCKET_TCP, &tcp), VORN_OK);
    ASSERT_EQ(host->socket_create(VORN_SOCKET_UDP, &udp), VORN_OK);
    EXPECT_EQ(host->socket_bind(tcp, {kLoopback, 44818}), VORN_OK);
    EXPECT_EQ(host->socket_bind(udp, {kLoopback, 2222}), VORN_OK);
    EXPECT_EQ(BoundPort(host, tcp), ports.tcp);
    EXPECT_EQ(BoundPort(host, udp), ports.udp);
    int reuse = 0;
    socklen_t size = sizeof reuse;
    ::getsockopt(host->socket_fd(tcp), SOL_SOCKET, SO_REUSEADDR, &reuse, &size);
    EXPECT_EQ(reuse, 1);
    host->socket_close(tcp);
    host->socket_close(udp);
}

TEST_F(EthernetIpPlatformTest, AScannerScopeMovesConnectsAndDatagramsButNotBinds)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    ScopedPorts scope(PortRole::Scanner, listener.serverPort(), receiver.localPort(), {});

    EXPECT_EQ(ConnectTo(host, 44818), VORN_OK);
    EXPECT_TRUE(TakeConnection(listener));

    vorn_socket udp = nullptr;
    ASSERT_EQ(host->socket_create(VORN_SOCKET_UDP, &udp), VORN_OK);
    const uint8_t datagram[] = {1, 2, 3};
    EXPECT_EQ(host->socket_sendto(udp, datagram, sizeof datagram, {kLoopback, 2222}, nullptr), VORN_OK);
    EXPECT_TRUE(WaitUntil([&] { return receiver.hasPendingDatagrams(); }, 2000));
    // A bind keeps its port in a scanner scope: the kernel's choice stays the kernel's.
    vorn_socket bound = nullptr;
    ASSERT_EQ(host->socket_create(VORN_SOCKET_UDP, &bound), VORN_OK);
    ASSERT_EQ(host->socket_bind(bound, {kLoopback, 0}), VORN_OK);
    EXPECT_NE(BoundPort(host, bound), receiver.localPort());
    host->socket_close(bound);
    host->socket_close(udp);
}

TEST_F(EthernetIpPlatformTest, ScopesNestAndEndWithTheirBlock)
{
    QTcpServer outer;
    QTcpServer inner;
    ASSERT_TRUE(outer.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(inner.listen(QHostAddress::LocalHost, 0));
    {
        ScopedPorts outerScope(PortRole::Scanner, outer.serverPort(), 1, {});
        {
            ScopedPorts innerScope(PortRole::Scanner, inner.serverPort(), 1, {});
            EXPECT_EQ(ConnectTo(host, 44818), VORN_OK);
            EXPECT_TRUE(TakeConnection(inner));
        }
        EXPECT_EQ(ConnectTo(host, 44818), VORN_OK);
        EXPECT_TRUE(TakeConnection(outer));
        // An adapter scope inside does not move a scanner's connect.
        ScopedPorts adapterScope(PortRole::Adapter, inner.serverPort(), 1, {});
        EXPECT_EQ(ConnectTo(host, outer.serverPort()), VORN_OK);
        EXPECT_TRUE(TakeConnection(outer));
    }
    EXPECT_FALSE(TakeConnection(inner, 50));
}

TEST_F(EthernetIpPlatformTest, EachThreadKeepsItsOwnScope)
{
    QTcpServer first;
    QTcpServer second;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, 0));
    // Both scopes are open before either thread connects.
    std::barrier both(2);
    const auto run = [&](quint16 port, vorn_status* status) {
        ScopedPorts scope(PortRole::Scanner, port, 1, {});
        both.arrive_and_wait();
        *status = ConnectTo(host, 44818);
        both.arrive_and_wait();
    };
    vorn_status firstStatus = VORN_ERR_IO;
    vorn_status secondStatus = VORN_ERR_IO;
    std::thread a(run, first.serverPort(), &firstStatus);
    std::thread b(run, second.serverPort(), &secondStatus);
    a.join();
    b.join();
    EXPECT_EQ(firstStatus, VORN_OK);
    EXPECT_EQ(secondStatus, VORN_OK);
    EXPECT_TRUE(TakeConnection(first));
    EXPECT_TRUE(TakeConnection(second));
    EXPECT_FALSE(TakeConnection(first, 50)) << "one connection each";
    EXPECT_FALSE(TakeConnection(second, 50));
}

}  // namespace

// The blocking send and receive helpers over the host table.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "vorn/socket_io.h"

using namespace vorn_test;

namespace {

class SocketIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeHost::instance().reset();
        ASSERT_EQ(FakeHost::instance().table()->socket_create(VORN_SOCKET_TCP, &socket), VORN_OK);
        fake = FakeHost::instance().sockets.back().get();
    }
    vorn_socket socket = nullptr;
    FakeSocket *fake = nullptr;
};

TEST_F(SocketIo, SendAllLoopsOverPartialSends)
{
    fake->send_limit = 3;
    const Bytes message = hex("01 02 03 04 05 06 07");
    ASSERT_EQ(vorn_socket_send_all(socket, message.data(), message.size(), 0), VORN_OK);
    EXPECT_EQ(fake->outbound, message);
}

TEST_F(SocketIo, SendThatMakesNoProgressIsAnError)
{
    fake->send_limit = 0;
    const Bytes message = hex("01 02");
    EXPECT_EQ(vorn_socket_send_all(socket, message.data(), message.size(), 0), VORN_ERR_IO);
    fake->peer_closed = true;
    fake->send_limit = SIZE_MAX;
    EXPECT_EQ(vorn_socket_send_all(socket, message.data(), message.size(), 0), VORN_ERR_IO);
    EXPECT_EQ(vorn_socket_send_all(nullptr, message.data(), message.size(), 0), VORN_ERR_INVALID_ARGUMENT);
}

TEST_F(SocketIo, RecvExactWaitsForEveryByteUntilTheDeadline)
{
    fake->inbound = hex("AA BB CC");
    uint8_t buffer[5] = {};
    const uint64_t start = FakeHost::instance().now_ms;
    EXPECT_EQ(vorn_socket_recv_exact(socket, buffer, 5, 100), VORN_ERR_TIMEOUT);
    EXPECT_GE(FakeHost::instance().now_ms - start, 100u);
    EXPECT_LE(FakeHost::instance().now_ms - start, 110u);
    fake->inbound = hex("01 02 03 04 05 06");
    ASSERT_EQ(vorn_socket_recv_exact(socket, buffer, 5, 100), VORN_OK);
    EXPECT_EQ(to_hex(buffer, 5), "01 02 03 04 05");
    EXPECT_EQ(fake->inbound.size(), 1u);
    fake->peer_closed = true;
    fake->inbound.clear();
    EXPECT_EQ(vorn_socket_recv_exact(socket, buffer, 1, 100), VORN_ERR_IO);
}

}  // namespace

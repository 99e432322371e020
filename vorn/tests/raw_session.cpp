#include "raw_session.h"

#include <gtest/gtest.h>

#include "peer_frames.h"
#include "vorn/encap.h"
#include "vorn/socket_io.h"

namespace vorn_test {

constexpr uint32_t k_reply_wait_ms = 1000;
constexpr size_t k_cip_offset = 40;  // header, interface handle, timeout, CPF up to the data item

RawSession::RawSession(vorn_ipv4 adapter)
{
    const vorn_platform &host = *vorn_platform_get();
    EXPECT_EQ(host.socket_create(VORN_SOCKET_TCP, &socket_), VORN_OK);
    EXPECT_EQ(host.socket_connect(socket_, {adapter, VORN_ENCAP_TCP_PORT}), VORN_OK);
    EXPECT_EQ(host.socket_set_nonblocking(socket_, 1), VORN_OK);
}

RawSession::~RawSession()
{
    vorn_socket_close_and_clear(&socket_);
}

Bytes RawSession::exchange(const Bytes &message)
{
    if (vorn_socket_send_all(socket_, message.data(), message.size(), 0) != VORN_OK)
        return {};
    Bytes reply(VORN_ENCAP_HEADER_SIZE);
    if (vorn_socket_recv_exact(socket_, reply.data(), reply.size(), k_reply_wait_ms) != VORN_OK)
        return {};
    reply.resize(VORN_ENCAP_HEADER_SIZE + get_u16(reply, 2));
    if (vorn_socket_recv_exact(socket_, reply.data() + VORN_ENCAP_HEADER_SIZE, reply.size() - VORN_ENCAP_HEADER_SIZE,
                               k_reply_wait_ms) != VORN_OK)
        return {};
    return reply;
}

void RawSession::register_session()
{
    const Bytes reply = exchange(hex("65 00 04 00 00000000 00000000 0000000000000000 00000000 0100 0000"));
    ASSERT_EQ(reply.size(), 28u);
    session_ = get_u32(reply, 4);
}

Bytes RawSession::request(const Bytes &cip)
{
    const Bytes reply = exchange(send_rr_message(session_, cip));
    return reply.size() > k_cip_offset ? Bytes(reply.begin() + k_cip_offset, reply.end()) : Bytes{};
}

}  // namespace vorn_test

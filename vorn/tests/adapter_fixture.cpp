#include "adapter_fixture.h"

#include "peer_frames.h"

#include "vorn/cip.h"
#include "vorn/encap.h"

namespace vorn_test {

void AdapterFixture::SetUp()
{
    FakeHost::instance().reset();
    config.user = this;
    config.on_output = [](uint16_t instance, const uint8_t *data, uint16_t length, void *user) {
        EXPECT_EQ(instance, 150);
        static_cast<AdapterFixture *>(user)->outputs.emplace_back(data, data + length);
    };
    config.on_input = [](uint16_t instance, uint8_t *buffer, uint16_t, uint16_t *, void *user) {
        EXPECT_EQ(instance, 100);
        auto *self = static_cast<AdapterFixture *>(user);
        buffer[0] = static_cast<uint8_t>(++self->input_calls);
    };
    config.on_io_event = [](vorn_io_event event, void *user) {
        static_cast<AdapterFixture *>(user)->events.push_back(event);
    };
}

void AdapterFixture::TearDown()
{
    vorn_adapter_destroy(adapter);
}

void AdapterFixture::start()
{
    ASSERT_EQ(vorn_adapter_create(&config, &adapter), VORN_OK);
    ASSERT_EQ(vorn_adapter_start(adapter, ipv4(10, 0, 0, 1)), VORN_OK);
    FakeHost &host = FakeHost::instance();
    listener = host.socket_bound_to(44818, VORN_SOCKET_TCP);
    explicit_udp = host.socket_bound_to(44818, VORN_SOCKET_UDP);
    implicit_udp = host.socket_bound_to(2222, VORN_SOCKET_UDP);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(listener->listening);
    ASSERT_NE(explicit_udp, nullptr);
    ASSERT_NE(implicit_udp, nullptr);
}

FakeSocket *AdapterFixture::connect_client(vorn_ipv4 peer)
{
    FakeSocket *client = FakeHost::instance().add_pending_accept(*listener, {peer, 50000});
    vorn_adapter_poll(adapter);
    return client;
}

Bytes AdapterFixture::exchange(FakeSocket *client, const Bytes &message)
{
    client->inbound.insert(client->inbound.end(), message.begin(), message.end());
    vorn_adapter_poll(adapter);
    Bytes reply;
    reply.swap(client->outbound);
    return reply;
}

Bytes AdapterFixture::request(FakeSocket *client, const Bytes &cip)
{
    const Bytes reply = exchange(client, send_rr_message(2, cip));
    const uint8_t *data = nullptr;
    size_t data_length = 0;
    if (reply.empty() || vorn_cip_parse_rr_cip(reply.data(), reply.size(), &data, &data_length) != VORN_OK)
        return {};
    return Bytes(data, data + data_length);
}

void AdapterFixture::register_session(FakeSocket *client)
{
    uint8_t message[28];
    size_t length = 0;
    vorn_encap_build_register_session(message, sizeof message, &length);
    const Bytes reply = exchange(client, Bytes(message, message + length));
    EXPECT_EQ(reply.size(), 28u);
}

FakeSocket *AdapterFixture::open_session(vorn_ipv4 peer)
{
    FakeSocket *client = connect_client(peer);
    register_session(client);
    return client;
}

Bytes AdapterFixture::forward_close(uint16_t serial)
{
    uint8_t buffer[32];
    size_t length = 0;
    EXPECT_EQ(vorn_cip_build_forward_close(buffer, sizeof buffer, &length, serial, 0x12345678, 150, 100), VORN_OK);
    return Bytes(buffer, buffer + length);
}

void AdapterFixture::send_io(uint32_t connection_id, const Bytes &io_data, vorn_sockaddr source)
{
    implicit_udp->inbound_datagrams.push_back({source, class1_datagram(connection_id, io_data)});
}

uint16_t AdapterFixture::cm_counter(FakeSocket *client, uint8_t attribute)
{
    const Bytes reply = request(client, {0x0E, 0x03, 0x20, 0x06, 0x24, 0x01, 0x30, attribute});
    return reply.size() >= 6 ? get_u16(reply, 4) : 0xFFFF;
}

}  // namespace vorn_test

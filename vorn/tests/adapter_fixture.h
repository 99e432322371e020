// An adapter started on the fake host, with helpers that play the scanner's side of a session.
#pragma once

#include <gtest/gtest.h>

#include "fake_host.h"
#include "peer_frames.h"
#include "vorn/adapter.h"

namespace vorn_test {

class AdapterFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates and starts the adapter with the configuration as the test left it.
    void start();
    // A new TCP client accepted by the next poll.
    FakeSocket *connect_client(vorn_ipv4 peer);
    // Sends one encapsulation message on the session and returns what the adapter answered.
    Bytes exchange(FakeSocket *client, const Bytes &message);
    // Sends a CIP request in SendRRData and returns the CIP reply (empty when none came).
    Bytes request(FakeSocket *client, const Bytes &cip);
    // Registers a session on the client's connection.
    void register_session(FakeSocket *client);
    // A registered session from a new client.
    FakeSocket *open_session(vorn_ipv4 peer = ipv4(10, 0, 0, 9));

    static Bytes forward_close(uint16_t serial);
    // A class-1 datagram for the adapter's implicit socket.
    void send_io(uint32_t connection_id, const Bytes &io_data, vorn_sockaddr source);
    uint16_t cm_counter(FakeSocket *client, uint8_t attribute);

    vorn_adapter_config config{};
    vorn_adapter *adapter = nullptr;
    FakeSocket *listener = nullptr;
    FakeSocket *explicit_udp = nullptr;
    FakeSocket *implicit_udp = nullptr;
    std::vector<Bytes> outputs;
    std::vector<vorn_io_event> events;
    int input_calls = 0;
};

}  // namespace vorn_test

// Outside peers on 127.0.0.1 against an adapter polled on its own thread through the real POSIX
// host table (fixed ports moved to free ones): connections that never speak, Forward_Opens with
// absurd intervals, datagrams that arrive before their connection, and a restart while a scanner
// is attached. Each check ends with a real scanner served.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "adapter_thread.h"
#include "loopback_fixture.h"
#include "fake_host.h"
#include "loopback_host.h"
#include "peer_frames.h"
#include "raw_session.h"
#include "vorn/encap.h"
#include "vorn/scanner.h"
#include "vorn/socket_io.h"

using namespace vorn_test;
using Clock = std::chrono::steady_clock;

namespace {

const vorn_ipv4 k_loopback = ipv4(127, 0, 0, 1);
constexpr uint16_t k_input_size = 8;
constexpr uint16_t k_output_size = 4;

const vorn_platform &host()
{
    return *vorn_platform_get();
}

vorn_adapter_config adapter_config()
{
    vorn_adapter_config config{};
    config.input_size = k_input_size;
    config.output_size = k_output_size;
    return config;
}

// Connections waiting in the listener's accept queue, from the kernel's socket table.
int accept_queue_length(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state == "0A" && local.size() >= 5 && local.substr(local.size() - 5) == wanted)
            return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

bool read_input(vorn_scanner *scanner, uint32_t timeout_ms)
{
    uint8_t input[64];
    uint16_t length = sizeof input;
    return vorn_scanner_read_assembly(scanner, k_loopback, 100, input, &length, timeout_ms) == VORN_OK &&
           length == k_input_size;
}

class HostilePeers : public LoopbackAdapterTest {
protected:
    HostilePeers() : LoopbackAdapterTest(adapter_config()) {}
};

TEST_F(HostilePeers, SilentConnectionsDoNotLockOutAScanner)
{
    // Every silent connection holds a session entry before the scanner comes: each one is
    // made once the adapter has taken the one before from the short accept queue.
    const uint16_t port = loopback_port(VORN_SOCKET_TCP, VORN_ENCAP_TCP_PORT);
    std::vector<std::unique_ptr<RawSession>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<RawSession>(k_loopback));
        const auto accepted_by = Clock::now() + std::chrono::seconds(2);
        while (accept_queue_length(port) != 0 && Clock::now() < accepted_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(accept_queue_length(port), 0) << i;
    }

    const auto started = Clock::now();
    EXPECT_TRUE(read_input(scanner, 11000));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(11));
}

TEST_F(HostilePeers, HugeIntervalsAreRefusedAndLeaveTheSlotsFree)
{
    RawSession peer(k_loopback);
    peer.register_session();
    for (uint16_t i = 0; i < 8; ++i)
        EXPECT_EQ(to_hex(peer.request(forward_open(0x1000 + 2u * i, i, k_output_size + 2, k_input_size + 2,
                                                   0xFFFFFFFF))),
                  "D4 00 01 01 11 01")
            << i;

    vorn_implicit_params params{};
    params.target = k_loopback;
    params.ot_point = 150;
    params.to_point = 100;
    params.ot_size = k_output_size;
    params.to_size = k_input_size;
    params.rpi_ms = 20;
    int index = -1;
    ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
    EXPECT_TRUE(adapter->wait_for_event(VORN_IO_CONNECTION_OPENED, std::chrono::milliseconds(1000)));
}

// Datagrams sent before the connection exists, and datagrams from another address afterwards,
// carry the connection's O->T ID and must still never reach the output assembly.
TEST_F(HostilePeers, StaleAndForeignDatagramsNeverChangeTheOutputs)
{
    constexpr uint32_t k_ot_id = 0x1234;
    vorn_socket originator_udp = nullptr;
    vorn_socket stranger_udp = nullptr;
    ASSERT_EQ(host().socket_create(VORN_SOCKET_UDP, &originator_udp), VORN_OK);
    ASSERT_EQ(host().socket_create(VORN_SOCKET_UDP, &stranger_udp), VORN_OK);
    ASSERT_EQ(host().socket_bind(stranger_udp, {ipv4(127, 0, 0, 2), 0}), VORN_OK);
    Bytes io = hex("0100");
    io.resize(2 + k_output_size, 0xEE);
    const Bytes datagram = class1_datagram(k_ot_id, io);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(host().socket_sendto(originator_udp, datagram.data(), datagram.size(),
                                       {k_loopback, VORN_IO_UDP_PORT}, nullptr),
                  VORN_OK);

    RawSession peer(k_loopback);
    peer.register_session();
    ASSERT_EQ(to_hex(peer.request(forward_open(k_ot_id, 1, k_output_size + 2, k_input_size + 2, 20000))).substr(0, 11),
              "D4 00 00 00");
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(host().socket_sendto(stranger_udp, datagram.data(), datagram.size(), {k_loopback, VORN_IO_UDP_PORT},
                                       nullptr),
                  VORN_OK);
    // Give the adapter a few productions' time to (wrongly) take them.
    const size_t produced = adapter->input_count();
    const auto give_up = Clock::now() + std::chrono::seconds(1);
    while (adapter->input_count() < produced + 3 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(adapter->output_count(), 0u);
    EXPECT_TRUE(adapter->last_output().empty());
    vorn_socket_close_and_clear(&originator_udp);
    vorn_socket_close_and_clear(&stranger_udp);
    EXPECT_TRUE(read_input(scanner, 2000));
}

// Destroying an adapter with a scanner attached leaves its connections in TIME_WAIT; a new
// adapter must still bind the same port at once.
TEST_F(HostilePeers, AdapterRestartsOnTheSamePortWithAScannerAttached)
{
    ASSERT_TRUE(read_input(scanner, 2000));
    const uint16_t port = loopback_port(VORN_SOCKET_TCP, VORN_ENCAP_TCP_PORT);
    adapter.reset();
    adapter = std::make_unique<AdapterThread>(config_, k_loopback);
    ASSERT_TRUE(adapter->started());
    EXPECT_EQ(loopback_port(VORN_SOCKET_TCP, VORN_ENCAP_TCP_PORT), port);
    vorn_scanner *fresh = nullptr;
    ASSERT_EQ(vorn_scanner_create(&fresh), VORN_OK);
    EXPECT_TRUE(read_input(fresh, 2000));
    vorn_scanner_destroy(fresh);
}

}  // namespace

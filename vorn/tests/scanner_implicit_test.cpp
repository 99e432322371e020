// Class-1 implicit I/O of the scanner on the fake host: Forward_Open, cyclic datagrams,
// the receive watchdog and Forward_Close.
#include <gtest/gtest.h>

#include "peer_frames.h"
#include "scripted_target.h"
#include "vorn/scanner.h"

using namespace vorn_test;

namespace {

const vorn_ipv4 k_target = ipv4(10, 0, 0, 7);

struct Received {
    int calls = 0;
    Bytes data;
};

void on_data(vorn_ipv4, uint16_t to_point, const uint8_t *data, uint16_t length, void *user)
{
    auto *received = static_cast<Received *>(user);
    ++received->calls;
    received->data.assign(data, data + length);
    EXPECT_EQ(to_point, 100);
}

class ScannerImplicit : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeHost::instance().reset();
        ASSERT_EQ(vorn_scanner_create(&scanner), VORN_OK);
        params.target = k_target;
        params.ot_point = 150;
        params.to_point = 100;
        params.ot_size = 4;
        params.to_size = 2;
        params.ot_run_idle = 1;
        params.rpi_ms = 20;
        params.on_data = on_data;
        params.user = &received;
    }
    void TearDown() override { vorn_scanner_destroy(scanner); }

    FakeSocket *udp_socket()
    {
        for (auto &socket : FakeHost::instance().sockets)
            if (socket->kind == VORN_SOCKET_UDP && !socket->closed)
                return socket.get();
        return nullptr;
    }

    void deliver(uint32_t connection_id, const Bytes &io_data, vorn_ipv4 source = k_target)
    {
        udp_socket()->inbound_datagrams.push_back({{source, 2222}, class1_datagram(connection_id, io_data)});
    }

    vorn_scanner *scanner = nullptr;
    vorn_implicit_params params{};
    Received received;
};

std::optional<Bytes> accept_open(const Bytes &request)
{
    if (request[0] == 0x4E)
        return hex("CE 00 00 00");
    return hex("D4 00 00 00 00000000 00000000 0000 0000 00000000 204E0000 204E0000 00 00");
}

TEST_F(ScannerImplicit, OpensAndSendsCyclicDatagrams)
{
    ScriptedTarget device(accept_open);
    int index = -1;
    ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(to_hex(device.requests.at(0)),
              to_hex(hex("54 02 20 06 24 01 0A 0A 04007E08 05007E08 0400 DAFA 78563412 00 000000 204E0000 0A40 "
                         "204E0000 0440 01 03 20 04 2C 96 2C 64")));
    const uint8_t output[] = {1, 2, 3, 4};
    ASSERT_EQ(vorn_scanner_implicit_write_ot(scanner, index, output, 4), VORN_OK);

    ASSERT_EQ(vorn_scanner_poll(scanner), VORN_OK);
    FakeSocket *udp = udp_socket();
    ASSERT_EQ(udp->outbound_datagrams.size(), 1u);
    EXPECT_EQ(udp->outbound_datagrams[0].peer.port, 2222);
    EXPECT_EQ(to_hex(udp->outbound_datagrams[0].bytes),
              to_hex(hex("0200 0280 0800 04007E08 01000000 B100 0A00 0100 01000000 01 02 03 04")));
    FakeHost::instance().now_ms += 19;
    vorn_scanner_poll(scanner);
    EXPECT_EQ(udp->outbound_datagrams.size(), 1u);
    FakeHost::instance().now_ms += 1;
    vorn_scanner_poll(scanner);
    ASSERT_EQ(udp->outbound_datagrams.size(), 2u);
    EXPECT_EQ(get_u32(udp->outbound_datagrams[1].bytes, 10), 2u);
    EXPECT_EQ(get_u16(udp->outbound_datagrams[1].bytes, 18), 2u);

    deliver(0x087E0005, hex("0100 AA BB"));
    vorn_scanner_poll(scanner);
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(to_hex(received.data), "AA BB");
}

TEST_F(ScannerImplicit, ForeignDatagramsAreIgnored)
{
    ScriptedTarget device(accept_open);
    int index = -1;
    ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
    deliver(0x087E0004, hex("0100 AA BB"));                      // the O->T connection ID
    deliver(0x087E0005, hex("0100 AA BB"), ipv4(10, 0, 0, 8));   // another address
    deliver(0x087E0005, hex("01"));                              // data length 1
    for (int i = 0; i < 3; ++i)
        vorn_scanner_poll(scanner);
    EXPECT_EQ(received.calls, 0);
}

TEST_F(ScannerImplicit, RejectedForwardOpenLeavesTheSlotFree)
{
    ScriptedTarget device([](const Bytes &) { return hex("D4 00 01 01 1301"); });
    int index = -1;
    EXPECT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_ERR_PROTOCOL);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(FakeHost::instance().open_socket_count(), 0u);
    EXPECT_EQ(vorn_scanner_implicit_write_ot(scanner, 0, nullptr, 0), VORN_ERR_NOT_OPEN);
}

TEST_F(ScannerImplicit, SizesADatagramCannotCarryAreRefusedBeforeOpening)
{
    ScriptedTarget device(accept_open);
    params.ot_size = 233;  // 233 + 6 + 18 > 256
    int index = -1;
    EXPECT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_ERR_PROTOCOL);
    params.ot_size = 232;
    params.to_size = 237;
    params.to_run_idle = 0;
    EXPECT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_ERR_PROTOCOL);
    EXPECT_TRUE(FakeHost::instance().sockets.empty());
    params.to_size = 236;
    EXPECT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
}

TEST_F(ScannerImplicit, WriteOtChecksLengthAndIndex)
{
    ScriptedTarget device(accept_open);
    int index = -1;
    ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
    const uint8_t five[] = {9, 9, 9, 9, 9};
    EXPECT_EQ(vorn_scanner_implicit_write_ot(scanner, index, five, 5), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_scanner_implicit_write_ot(scanner, 8, five, 1), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_scanner_implicit_write_ot(scanner, 1, five, 1), VORN_ERR_NOT_OPEN);
    vorn_scanner_poll(scanner);
    // The rejected write changed nothing: the output data are still zero.
    EXPECT_EQ(to_hex(udp_socket()->outbound_datagrams.at(0).bytes).substr(72), "00 00 00 00");
}

struct WatchdogCase {
    uint32_t rpi_ms;
    uint64_t limit_ms;
};

class ScannerWatchdog : public ScannerImplicit, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(ScannerWatchdog, DropsTheConnectionAfterSilence)
{
    ScriptedTarget device(accept_open);
    params.rpi_ms = GetParam().rpi_ms;
    int index = -1;
    ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
    FakeHost::instance().now_ms += GetParam().limit_ms;
    vorn_scanner_poll(scanner);
    EXPECT_EQ(vorn_scanner_implicit_write_ot(scanner, index, nullptr, 0), VORN_OK);
    FakeHost::instance().now_ms += 1;
    vorn_scanner_poll(scanner);
    EXPECT_EQ(vorn_scanner_implicit_write_ot(scanner, index, nullptr, 0), VORN_ERR_NOT_OPEN);
    EXPECT_EQ(FakeHost::instance().open_socket_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rpi, ScannerWatchdog,
                         ::testing::Values(WatchdogCase{20, 100}, WatchdogCase{40, 120}, WatchdogCase{100, 1000},
                                           WatchdogCase{60, 600}),
                         [](const auto &info) { return "rpi" + std::to_string(info.param.rpi_ms); });

TEST_F(ScannerImplicit, CloseSendsForwardCloseAndUnregisters)
{
    ScriptedTarget device(accept_open);
    int index = -1;
    ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
    ASSERT_EQ(vorn_scanner_implicit_close(scanner, index), VORN_OK);
    ASSERT_EQ(device.requests.size(), 2u);
    EXPECT_EQ(to_hex(device.requests[1]), to_hex(hex("4E 02 20 06 24 01 0A 0A 0400 DAFA 78563412 03 00 20 04 2C 96 2C 64")));
    EXPECT_EQ(device.commands.back(), 0x66);
    EXPECT_EQ(FakeHost::instance().open_socket_count(), 0u);
    EXPECT_EQ(vorn_scanner_implicit_close(scanner, index), VORN_ERR_NOT_OPEN);
    EXPECT_EQ(vorn_scanner_implicit_close(scanner, 8), VORN_ERR_INVALID_ARGUMENT);
}

TEST_F(ScannerImplicit, ConnectionIdsAdvanceByTwoAndSlotsRunOut)
{
    ScriptedTarget device(accept_open);
    int index = -1;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
        EXPECT_EQ(index, i);
        EXPECT_EQ(get_u32(device.requests.back(), 8), 0x087E0004u + 2u * static_cast<uint32_t>(i));
    }
    EXPECT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_ERR_BUSY);
}

}  // namespace

// Class-1 connections of the adapter on the fake host: Forward_Open checks, cyclic production,
// consumption, Forward_Close and the consumption watchdog.
#include <ostream>
#include <string>

#include "adapter_fixture.h"

using namespace vorn_test;

namespace {

const Bytes k_open_ok_prefix = hex("D4 00 00 00");

class AdapterIo : public AdapterFixture {
protected:
    void SetUp() override
    {
        AdapterFixture::SetUp();
        config.input_size = 8;
        config.output_size = 40;
    }
    Bytes open(FakeSocket *client, uint32_t ot_id, uint16_t serial, uint32_t rpi_us = 20000)
    {
        return request(client, forward_open(ot_id, serial, 42, 10, rpi_us));
    }
};

struct PathCase {
    std::string name;
    std::string path;
    bool accepted;
};

void PrintTo(const PathCase &value, std::ostream *out)
{
    *out << value.name;
}

class AdapterConnectionPath : public AdapterIo, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AdapterConnectionPath, AcceptsOnlyTheFixedPoints)
{
    start();
    FakeSocket *client = open_session();
    const Bytes reply = request(client, forward_open(0x100, 1, 42, 10, 20000, hex(GetParam().path)));
    if (GetParam().accepted) {
        ASSERT_EQ(reply.size(), 30u);
        EXPECT_EQ(to_hex(reply).substr(0, 11), "D4 00 00 00");
    } else {
        EXPECT_EQ(to_hex(reply), "D4 00 01 01 15 03");
        EXPECT_EQ(cm_counter(client, 2), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AdapterConnectionPath,
    ::testing::Values(PathCase{"points", "20 04 2C 96 2C 64", true},
                      PathCase{"config_last", "20 04 2C 96 2C 64 24 97", true},
                      PathCase{"config_zero", "20 04 2C 96 2C 64 2C 00", true},
                      PathCase{"wide_points", "20 04 25 00 96 00 2C 64", true},
                      PathCase{"config_first", "20 04 24 97 2C 96 2C 64", false},
                      PathCase{"reversed", "20 04 2C 64 2C 96", false},
                      PathCase{"wrong_class", "20 05 2C 96 2C 64", false},
                      PathCase{"one_point", "20 04 20 04 2C 96", false},
                      PathCase{"four_points", "20 04 2C 96 2C 64 2C 97 2C 00", false},
                      PathCase{"bad_third", "20 04 2C 96 2C 64 2C 98", false},
                      PathCase{"foreign_segment", "20 04 30 03 2C 96 2C 64", false}),
    [](const auto &info) { return info.param.name; });

struct SizeCase {
    std::string name;
    uint16_t ot_size;
    uint16_t to_size;
    std::string reply_status;  // empty: accepted
};

void PrintTo(const SizeCase &value, std::ostream *out)
{
    *out << value.name;
}

class AdapterConnectionSize : public AdapterIo, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AdapterConnectionSize, NegotiatesTheRunIdleHeader)
{
    start();
    FakeSocket *client = open_session();
    const Bytes reply = request(client, forward_open(0x100, 1, GetParam().ot_size, GetParam().to_size, 20000));
    if (GetParam().reply_status.empty())
        EXPECT_EQ(to_hex(reply).substr(0, 11), "D4 00 00 00");
    else
        EXPECT_EQ(to_hex(reply), GetParam().reply_status);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AdapterConnectionSize,
                         ::testing::Values(SizeCase{"plain", 42, 10, ""}, SizeCase{"ot_header", 46, 10, ""},
                                           SizeCase{"to_header", 42, 14, ""},
                                           SizeCase{"ot_mismatch", 44, 10, "D4 00 01 01 27 01"},
                                           SizeCase{"to_mismatch", 42, 12, "D4 00 01 01 28 01"}),
                         [](const auto &info) { return info.param.name; });

TEST_F(AdapterIo, AssembliesTooLargeForADatagramAreRefused)
{
    config.input_size = 300;
    config.output_size = 200;
    start();
    FakeSocket *client = open_session();
    EXPECT_EQ(to_hex(request(client, forward_open(0x100, 1, 202, 302, 20000))), "D4 00 01 01 09 01");
    EXPECT_EQ(cm_counter(client, 4), 1);
    EXPECT_EQ(cm_counter(client, 9), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(AdapterIo, ShortForwardOpenIsRefused)
{
    start();
    FakeSocket *client = open_session();
    Bytes request_bytes = forward_open(0x100, 1, 42, 10, 20000);
    request_bytes.resize(47);
    EXPECT_EQ(to_hex(request(client, request_bytes)), "D4 00 01 01 00 01");
}

TEST_F(AdapterIo, NinthConnectionFindsNoSlot)
{
    start();
    FakeSocket *client = open_session();
    for (uint16_t i = 0; i < 8; ++i)
        ASSERT_EQ(to_hex(open(client, 0x100 + 2u * i, i)).substr(0, 11), "D4 00 00 00");
    EXPECT_EQ(to_hex(open(client, 0x200, 99)), "D4 00 01 01 13 01");
    EXPECT_EQ(cm_counter(client, 1), 9);
    EXPECT_EQ(cm_counter(client, 3), 1);
    EXPECT_EQ(to_hex(request(client, hex("0E 03 20 06 24 01 30 09"))), "8E 00 00 00 08 00 FF");
    EXPECT_EQ(events.size(), 8u);
}

TEST_F(AdapterIo, ReplyEchoesTheConnection)
{
    start();
    FakeSocket *client = open_session();
    EXPECT_EQ(to_hex(open(client, 0x087E0004, 4)),
              to_hex(hex("D4 00 00 00 04007E08 05007E08 0400 DAFA 78563412 204E0000 204E0000 00 00")));
    EXPECT_EQ(events, std::vector<vorn_io_event>{VORN_IO_CONNECTION_OPENED});
}

TEST_F(AdapterIo, ConsumesAndProducesAfterTheFirstDatagram)
{
    start();
    FakeSocket *client = open_session();
    open(client, 0x100, 1);
    FakeHost::instance().now_ms += 40;
    vorn_adapter_poll(adapter);
    EXPECT_TRUE(implicit_udp->outbound_datagrams.empty());  // no O->T datagram yet: no peer port

    Bytes io = hex("0100");
    io.resize(42, 0x33);
    send_io(0x100, io, {ipv4(10, 0, 0, 9), 40001});
    send_io(0x999, io, {ipv4(10, 0, 0, 9), 40001});  // unknown connection: ignored
    vorn_adapter_poll(adapter);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], Bytes(40, 0x33));
    ASSERT_EQ(implicit_udp->outbound_datagrams.size(), 1u);
    const Datagram &produced = implicit_udp->outbound_datagrams[0];
    EXPECT_EQ(produced.peer.port, 40001);
    EXPECT_EQ(to_hex(produced.bytes),
              to_hex(hex("0200 0280 0800 01010000 01000000 B100 0A00 0100 01 00 00 00 00 00 00 00")));
    vorn_adapter_poll(adapter);
    EXPECT_EQ(outputs.size(), 1u);
}

struct IntervalCase {
    uint32_t rpi_us;
    uint64_t interval_ms;
};

class AdapterProduction : public AdapterIo, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(AdapterProduction, ProducesEveryInterval)
{
    start();
    FakeSocket *client = open_session();
    open(client, 0x100, 1, GetParam().rpi_us);
    const uint64_t interval = GetParam().interval_ms;
    // Keep the connection fed so the watchdog stays quiet, and count productions per step.
    for (uint64_t step = 0; step < 3; ++step) {
        FakeHost::instance().now_ms += interval - 1;
        send_io(0x100, Bytes(42, 0), {ipv4(10, 0, 0, 9), 40001});
        vorn_adapter_poll(adapter);
        const size_t before = implicit_udp->outbound_datagrams.size();
        FakeHost::instance().now_ms += 1;
        vorn_adapter_poll(adapter);
        EXPECT_EQ(implicit_udp->outbound_datagrams.size(), before + 1) << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Rpi, AdapterProduction,
                         ::testing::Values(IntervalCase{500, 50}, IntervalCase{20000, 20}, IntervalCase{10000, 10}),
                         [](const auto &info) { return "rpi" + std::to_string(info.param.rpi_us); });

TEST_F(AdapterIo, ForwardCloseFreesTheConnection)
{
    start();
    FakeSocket *client = open_session();
    for (uint16_t i = 0; i < 8; ++i)
        open(client, 0x100 + 2u * i, i);
    EXPECT_EQ(to_hex(request(client, forward_close(3))),
              to_hex(hex("CE 00 00 00 0300 DAFA 78563412 00 00")));
    EXPECT_EQ(events.back(), VORN_IO_CONNECTION_CLOSED);
    EXPECT_EQ(to_hex(request(client, forward_close(3))), "CE 00 01 01 07 01");
    EXPECT_EQ(cm_counter(client, 5), 2);
    EXPECT_EQ(cm_counter(client, 7), 1);
    EXPECT_EQ(to_hex(open(client, 0x300, 50)).substr(0, 11), "D4 00 00 00");
    EXPECT_EQ(to_hex(request(client, hex("4E 02 20 06 24 01 0A 0A 0300"))), "CE 00 13 00");
}

TEST_F(AdapterIo, SilentConnectionTimesOut)
{
    start();
    FakeSocket *client = open_session();
    open(client, 0x100, 1, 20000);  // multiplier 0: 4 x 20 ms, raised to the 100 ms floor
    for (int i = 0; i < 10; ++i) {
        FakeHost::instance().now_ms += 50;
        send_io(0x100, Bytes(42, 0), {ipv4(10, 0, 0, 9), 40001});
        vorn_adapter_poll(adapter);
    }
    EXPECT_EQ(cm_counter(client, 9), 1);
    FakeHost::instance().now_ms += 100;
    vorn_adapter_poll(adapter);
    EXPECT_EQ(cm_counter(client, 9), 1);
    FakeHost::instance().now_ms += 1;
    vorn_adapter_poll(adapter);
    EXPECT_EQ(cm_counter(client, 9), 0);
    EXPECT_EQ(cm_counter(client, 8), 1);
    EXPECT_EQ(events.back(), VORN_IO_CONNECTION_TIMEOUT);
}

TEST_F(AdapterIo, SlowRpiWaitsFourIntervals)
{
    start();
    FakeSocket *client = open_session();
    open(client, 0x100, 1, 100000);
    FakeHost::instance().now_ms += 400;
    vorn_adapter_poll(adapter);
    EXPECT_EQ(cm_counter(client, 9), 1);
    FakeHost::instance().now_ms += 1;
    vorn_adapter_poll(adapter);
    EXPECT_EQ(cm_counter(client, 9), 0);
}

}  // namespace

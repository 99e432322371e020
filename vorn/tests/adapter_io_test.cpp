// Class-1 connections of the adapter on the fake host: Forward_Open checks, cyclic production,
// consumption, Forward_Close, the consumption watchdog and the end of the opening session.
#include <algorithm>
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
    std::string refusal;  // extended status of the refusal; empty when accepted
};

void PrintTo(const PathCase &value, std::ostream *out)
{
    *out << value.name;
}

class AdapterConnectionPath : public AdapterIo, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AdapterConnectionPath, AcceptsOnlyTheFixedPoints)
{
    config.minor_revision = 3;
    start();
    FakeSocket *client = open_session();
    const Bytes reply = request(client, forward_open(0x100, 1, 42, 10, 20000, hex(GetParam().path)));
    if (GetParam().refusal.empty()) {
        ASSERT_EQ(reply.size(), 30u);
        EXPECT_EQ(to_hex(reply).substr(0, 11), "D4 00 00 00");
    } else {
        EXPECT_EQ(to_hex(reply), "D4 00 01 01 " + GetParam().refusal);
    }
}

// The identity is vendor FADA, device type 0C, product code 1, revision 1.3. A key's zero fields
// match anything; with the compatibility bit (0x80 in the major revision) a lower minor matches.
INSTANTIATE_TEST_SUITE_P(
    Paths, AdapterConnectionPath,
    ::testing::Values(PathCase{"points", "20 04 2C 96 2C 64", ""},
                      PathCase{"config_last", "20 04 2C 96 2C 64 24 97", ""},
                      PathCase{"config_zero", "20 04 2C 96 2C 64 2C 00", ""},
                      PathCase{"wide_points", "20 04 25 00 96 00 2C 64", ""},
                      PathCase{"config_first", "20 04 24 97 2C 96 2C 64", ""},
                      PathCase{"key_wildcard", "34 04 0000 0000 0000 00 00 20 04 24 97 2C 96 2C 64", ""},
                      PathCase{"key_exact", "34 04 DAFA 0C00 0100 01 03 20 04 24 97 2C 96 2C 64", ""},
                      PathCase{"key_compatible_minor", "34 04 DAFA 0C00 0100 81 02 20 04 24 97 2C 96 2C 64", ""},
                      PathCase{"key_points_only", "34 04 DAFA 0000 0000 00 00 20 04 2C 96 2C 64", ""},
                      PathCase{"key_vendor", "34 04 0100 0C00 0100 01 03 20 04 24 97 2C 96 2C 64", "14 01"},
                      PathCase{"key_product", "34 04 DAFA 0C00 0200 01 03 20 04 24 97 2C 96 2C 64", "14 01"},
                      PathCase{"key_device_type", "34 04 DAFA 0700 0100 01 03 20 04 24 97 2C 96 2C 64", "15 01"},
                      PathCase{"key_major", "34 04 DAFA 0C00 0100 02 03 20 04 24 97 2C 96 2C 64", "16 01"},
                      PathCase{"key_exact_minor", "34 04 DAFA 0C00 0100 01 02 20 04 24 97 2C 96 2C 64", "16 01"},
                      PathCase{"key_newer_minor", "34 04 DAFA 0C00 0100 81 04 20 04 24 97 2C 96 2C 64", "16 01"},
                      PathCase{"key_other_format", "34 05 0000 0000 0000 00 00 20 04 24 97 2C 96 2C 64", "15 03"},
                      PathCase{"key_cut_short", "34 04 0000 0000 0000", "15 03"},
                      PathCase{"key_not_first", "20 04 34 04 0000 0000 0000 00 00 2C 96 2C 64", "15 03"},
                      PathCase{"config_first_wrong", "20 04 24 98 2C 96 2C 64", "15 03"},
                      PathCase{"reversed", "20 04 2C 64 2C 96", "15 03"},
                      PathCase{"wrong_class", "20 05 2C 96 2C 64", "15 03"},
                      PathCase{"one_point", "20 04 20 04 2C 96", "15 03"},
                      PathCase{"four_points", "20 04 2C 96 2C 64 2C 97 2C 00", "15 03"},
                      PathCase{"bad_third", "20 04 2C 96 2C 64 2C 98", "15 03"},
                      PathCase{"foreign_segment", "20 04 30 03 2C 96 2C 64", "15 03"}),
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

TEST_F(AdapterIo, ProducesAtOnceThenFollowsTheOriginatorsPort)
{
    start();
    const vorn_ipv4 originator = ipv4(10, 0, 0, 9);
    FakeSocket *client = open_session(originator);
    open(client, 0x100, 1);
    // The first T->O datagram goes to the originator's standard I/O port in the same poll.
    ASSERT_EQ(implicit_udp->outbound_datagrams.size(), 1u);
    const Datagram &first = implicit_udp->outbound_datagrams[0];
    EXPECT_EQ(first.peer.address, originator);
    EXPECT_EQ(first.peer.port, 2222);
    EXPECT_EQ(to_hex(first.bytes),
              to_hex(hex("0200 0280 0800 01010000 01000000 B100 0A00 0100 01 00 00 00 00 00 00 00")));

    Bytes io = hex("0100");
    io.resize(42, 0x33);
    send_io(0x100, io, {originator, 40001});
    send_io(0x999, io, {originator, 40001});  // unknown connection: ignored
    FakeHost::instance().now_ms += 20;
    vorn_adapter_poll(adapter);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], Bytes(40, 0x33));
    ASSERT_EQ(implicit_udp->outbound_datagrams.size(), 2u);
    EXPECT_EQ(implicit_udp->outbound_datagrams[1].peer.port, 40001);
    vorn_adapter_poll(adapter);
    EXPECT_EQ(outputs.size(), 1u);
}

// Datagrams that waited while no connection was open, and datagrams from any address but the
// originator's, never reach the output assembly nor redirect production.
TEST_F(AdapterIo, StaleAndForeignDatagramsAreDropped)
{
    start();
    const vorn_ipv4 originator = ipv4(10, 0, 0, 9);
    const vorn_ipv4 stranger = ipv4(10, 0, 0, 66);
    FakeSocket *client = open_session(originator);
    send_io(0x100, Bytes(42, 0x11), {originator, 40001});
    vorn_adapter_poll(adapter);
    for (int i = 0; i < 3; ++i)
        send_io(0x100, Bytes(42, 0x22), {originator, 40001});
    open(client, 0x100, 1);
    send_io(0x100, Bytes(42, 0x44), {stranger, 40001});
    FakeHost::instance().now_ms += 20;
    vorn_adapter_poll(adapter);
    EXPECT_TRUE(outputs.empty());
    Bytes untouched = hex("8E 00 00 00");
    untouched.resize(4 + 40, 0);
    EXPECT_EQ(to_hex(request(client, hex("0E 03 20 04 24 96 30 03"))), to_hex(untouched));
    for (const Datagram &produced : implicit_udp->outbound_datagrams)
        EXPECT_EQ(produced.peer.address, originator);
    EXPECT_EQ(implicit_udp->outbound_datagrams.back().peer.port, 2222);

    send_io(0x100, Bytes(42, 0x55), {originator, 40001});
    vorn_adapter_poll(adapter);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], Bytes(40, 0x55));
}

// An originator that leaves the O->T ID 0 is given one, unique among the open connections, so two
// such originators never receive each other's outputs.
TEST_F(AdapterIo, TargetChoosesUniqueConsumedIds)
{
    start();
    FakeSocket *first = open_session(ipv4(10, 0, 0, 9));
    FakeSocket *second = open_session(ipv4(10, 0, 0, 10));
    const Bytes reply_a = open(first, 0, 1);
    const Bytes reply_b = open(second, 0, 2);
    ASSERT_EQ(reply_a.size(), 30u);
    ASSERT_EQ(reply_b.size(), 30u);
    const uint32_t id_a = get_u32(reply_a, 4);
    const uint32_t id_b = get_u32(reply_b, 4);
    EXPECT_NE(id_a, 0u);
    EXPECT_NE(id_b, 0u);
    EXPECT_NE(id_a, id_b);
    EXPECT_EQ(get_u32(reply_a, 8), 1u);  // the T->O ID stays the originator's
    send_io(id_b, Bytes(42, 0xB0), {ipv4(10, 0, 0, 10), 40002});
    vorn_adapter_poll(adapter);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], Bytes(40, 0xB0));
}

TEST_F(AdapterIo, EveryWaitingDatagramIsTakenInOnePoll)
{
    start();
    FakeSocket *client = open_session();
    open(client, 0x100, 1);
    for (uint8_t i = 0; i < 10; ++i)
        send_io(0x100, Bytes(42, i), {ipv4(10, 0, 0, 9), 40001});
    for (int i = 0; i < 100; ++i)
        send_io(0x555, Bytes(42, 0xEE), {ipv4(10, 0, 0, 9), 40001});
    vorn_adapter_poll(adapter);
    ASSERT_EQ(outputs.size(), 10u);
    EXPECT_EQ(outputs.back(), Bytes(40, 9));
    // A bounded number per poll: the junk behind them waits for the next passes.
    EXPECT_EQ(implicit_udp->inbound_datagrams.size(), 110u - 64u);
    vorn_adapter_poll(adapter);
    EXPECT_TRUE(implicit_udp->inbound_datagrams.empty());
}

TEST_F(AdapterIo, EndOfTheOpeningSessionFreesItsConnections)
{
    start();
    FakeSocket *opener = open_session(ipv4(10, 0, 0, 9));
    FakeSocket *observer = open_session(ipv4(10, 0, 0, 10));
    open(opener, 0x100, 1);
    open(opener, 0x102, 2);
    open(observer, 0x104, 3);
    opener->peer_closed = true;
    vorn_adapter_poll(adapter);
    EXPECT_TRUE(opener->closed);
    EXPECT_EQ(to_hex(request(observer, hex("0E 03 20 06 24 01 30 09"))), "8E 00 00 00 01 00 04");
    EXPECT_EQ(std::count(events.begin(), events.end(), VORN_IO_CONNECTION_CLOSED), 2);
}

TEST_F(AdapterIo, EntryListShowsTheEntriesInUse)
{
    start();
    FakeSocket *client = open_session();
    for (uint16_t i = 0; i < 4; ++i)
        open(client, 0x100 + 2u * i, i);
    request(client, forward_close(0));
    request(client, forward_close(2));
    EXPECT_EQ(to_hex(request(client, hex("0E 03 20 06 24 01 30 09"))), "8E 00 00 00 02 00 0A");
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
                         ::testing::Values(IntervalCase{1000, 1}, IntervalCase{20000, 20}, IntervalCase{10000, 10}),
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

struct RpiCase {
    std::string name;
    uint32_t ot_rpi_us;
    uint32_t to_rpi_us;
    bool accepted;
};

void PrintTo(const RpiCase &value, std::ostream *out)
{
    *out << value.name;
}

class AdapterRpiRange : public AdapterIo, public ::testing::WithParamInterface<RpiCase> {};

TEST_P(AdapterRpiRange, RefusesIntervalsOutsideTheAdvertisedRange)
{
    start();
    FakeSocket *client = open_session();
    Bytes request_bytes = forward_open(0x100, 1, 42, 10, GetParam().ot_rpi_us);
    put_u32(request_bytes, 34, GetParam().to_rpi_us);
    const std::string reply = to_hex(request(client, request_bytes));
    if (GetParam().accepted) {
        EXPECT_EQ(reply.substr(0, 11), "D4 00 00 00");
    } else {
        EXPECT_EQ(reply, "D4 00 01 01 11 01");
        EXPECT_EQ(cm_counter(client, 4), 1);
        EXPECT_EQ(cm_counter(client, 9), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rpi, AdapterRpiRange,
                         ::testing::Values(RpiCase{"below_minimum", 999, 999, false},
                                           RpiCase{"minimum", 1000, 1000, true},
                                           RpiCase{"maximum", 2500000, 2500000, true},
                                           RpiCase{"above_maximum", 2500001, 2500001, false},
                                           RpiCase{"largest", 0xFFFFFFFF, 0xFFFFFFFF, false},
                                           RpiCase{"huge_to_only", 20000, 0xFFFFFFFF, false},
                                           RpiCase{"zero_to_only", 20000, 0, false}),
                         [](const auto &info) { return info.param.name; });

// The longest RPI with the largest multiplier would wait 1280 s; the watchdog stops at 10 s.
TEST_F(AdapterIo, WatchdogIsCapped)
{
    start();
    FakeSocket *client = open_session();
    Bytes request_bytes = forward_open(0x100, 1, 42, 10, 2500000);
    request_bytes[24] = 7;
    ASSERT_EQ(to_hex(request(client, request_bytes)).substr(0, 11), "D4 00 00 00");
    FakeHost::instance().now_ms += 10000;
    vorn_adapter_poll(adapter);
    EXPECT_EQ(cm_counter(client, 9), 1);
    FakeHost::instance().now_ms += 1;
    vorn_adapter_poll(adapter);
    EXPECT_EQ(cm_counter(client, 9), 0);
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

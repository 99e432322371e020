// Device discovery by ListIdentity on the fake host.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_host.h"
#include "vorn/encap.h"
#include "vorn/scanner.h"

using namespace vorn_test;

namespace {

Bytes identity_reply(const std::string &name)
{
    Bytes reply = hex("63 00 00 00 00000000 00000000 0000000000000000 00000000 "
                      "0100 0C00 0000 0100 0002 AF12 0A000007 0000000000000000 "
                      "DAFA 0C00 0100 0203 0000 4E524F56");
    put_u16(reply, 2, static_cast<uint16_t>(40 + name.size()));
    put_u16(reply, 28, static_cast<uint16_t>(34 + name.size()));
    reply.push_back(static_cast<uint8_t>(name.size()));
    reply.insert(reply.end(), name.begin(), name.end());
    reply.push_back(3);
    return reply;
}

class ScannerDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeHost::instance().reset();
        ASSERT_EQ(vorn_scanner_create(&scanner), VORN_OK);
        options.subnet = ipv4(10, 0, 0, 0);
        options.prefix = 24;
        options.timeout_ms = 100;
    }
    void TearDown() override { vorn_scanner_destroy(scanner); }

    size_t datagrams_sent() const
    {
        size_t count = 0;
        for (const auto &socket : FakeHost::instance().sockets)
            count += socket->outbound_datagrams.size();
        return count;
    }

    vorn_scanner *scanner = nullptr;
    vorn_discover_options options{};
    vorn_discovered_device records[8]{};
};

TEST_F(ScannerDiscovery, CollectsRepliesOncePerAddress)
{
    FakeHost::instance().on_datagram_send = [](FakeSocket &socket, const Datagram &datagram) {
        EXPECT_EQ(to_hex(datagram.bytes), to_hex(hex("63 00 00 00 00000000 00000000 0000000000000000 00000000")));
        EXPECT_EQ(datagram.peer.address, ipv4(10, 0, 0, 255));
        EXPECT_EQ(datagram.peer.port, 44818);
        socket.inbound_datagrams.push_back({{ipv4(10, 0, 0, 7), 44818}, identity_reply("VORN Adapter")});
        socket.inbound_datagrams.push_back({{ipv4(10, 0, 0, 7), 44818}, identity_reply("again")});
        socket.inbound_datagrams.push_back({{ipv4(10, 0, 0, 8), 44818}, hex("63 00 02 00")});
        Bytes long_name = identity_reply(std::string(33, 'n'));
        socket.inbound_datagrams.push_back({{ipv4(10, 0, 0, 9), 44818}, long_name});
    };
    ASSERT_EQ(vorn_scanner_discover(scanner, &options, records, 8), 2);
    EXPECT_EQ(records[0].address, ipv4(10, 0, 0, 7));
    EXPECT_EQ(records[0].vendor_id, 0xFADA);
    EXPECT_EQ(records[0].device_type, 12);
    EXPECT_EQ(records[0].major_revision, 2);
    EXPECT_EQ(records[0].minor_revision, 3);
    EXPECT_EQ(records[0].serial_number, 0x564F524Eu);
    EXPECT_STREQ(records[0].product_name, "VORN Adapter");
    EXPECT_STREQ(records[1].product_name, "");  // a name over 32 bytes is not copied
    EXPECT_EQ(FakeHost::instance().open_socket_count(), 0u);
}

// An identity item of the smallest accepted length (24 bytes) holds vendor, device type and
// product code only; nothing after it is read.
TEST_F(ScannerDiscovery, ShortIdentityItemFillsOnlyWhatItHolds)
{
    FakeHost::instance().on_datagram_send = [](FakeSocket &socket, const Datagram &) {
        Bytes reply = identity_reply("x");
        reply.resize(54);
        put_u16(reply, 2, 30);
        put_u16(reply, 28, 24);
        socket.inbound_datagrams.push_back({{ipv4(10, 0, 0, 7), 44818}, reply});
    };
    ASSERT_EQ(vorn_scanner_discover(scanner, &options, records, 1), 1);
    EXPECT_EQ(records[0].vendor_id, 0xFADA);
    EXPECT_EQ(records[0].product_code, 1);
    EXPECT_EQ(records[0].major_revision, 0);
    EXPECT_EQ(records[0].serial_number, 0u);
    EXPECT_STREQ(records[0].product_name, "");
}

struct SweepCase {
    std::string name;
    vorn_ipv4 subnet;
    uint8_t prefix;
    int result;
    size_t datagrams;
};

void PrintTo(const SweepCase &value, std::ostream *out)
{
    *out << value.name;
}

class ScannerSweep : public ScannerDiscovery, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(ScannerSweep, SendsOneRequestPerHostWithinTheBound)
{
    options.subnet = GetParam().subnet;
    options.prefix = GetParam().prefix;
    options.sweep = 1;
    EXPECT_EQ(vorn_scanner_discover(scanner, &options, records, 8), GetParam().result);
    EXPECT_EQ(datagrams_sent(), GetParam().datagrams);
}

INSTANTIATE_TEST_SUITE_P(
    Subnets, ScannerSweep,
    ::testing::Values(SweepCase{"prefix24", ipv4(10, 0, 0, 0), 24, 0, 255},
                      SweepCase{"prefix22_at_the_bound", ipv4(10, 0, 0, 0), 22, 0, 1023},
                      SweepCase{"prefix21_refused", ipv4(10, 0, 0, 0), 21, VORN_ERR_INVALID_ARGUMENT, 0},
                      SweepCase{"prefix1_refused", ipv4(10, 0, 0, 0), 1, VORN_ERR_INVALID_ARGUMENT, 0},
                      SweepCase{"all_ones_host", ipv4(255, 255, 255, 255), 32, 0, 1},
                      SweepCase{"all_ones_pair", ipv4(255, 255, 255, 254), 31, 0, 2},
                      SweepCase{"zero_host", ipv4(0, 0, 0, 0), 32, 0, 1}),
    [](const auto &info) { return info.param.name; });

TEST_F(ScannerDiscovery, RefusedSweepIsLogged)
{
    options.prefix = 16;
    options.sweep = 1;
    EXPECT_EQ(vorn_scanner_discover(scanner, &options, records, 8), VORN_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(FakeHost::instance().log_lines.size(), 1u);
    EXPECT_EQ(FakeHost::instance().log_lines[0],
              "vorn_scanner: sweep refused: subnet has more than 1024 host addresses");
}

TEST_F(ScannerDiscovery, BadArgumentsFindNothing)
{
    options.prefix = 0;
    EXPECT_EQ(vorn_scanner_discover(scanner, &options, records, 8), 0);
    options.prefix = 33;
    EXPECT_EQ(vorn_scanner_discover(scanner, &options, records, 8), 0);
    options.prefix = 24;
    EXPECT_EQ(vorn_scanner_discover(scanner, &options, records, 0), 0);
    EXPECT_EQ(vorn_scanner_discover(scanner, nullptr, records, 8), 0);
    EXPECT_TRUE(FakeHost::instance().sockets.empty());
}

}  // namespace

// The adapter's encapsulation sessions and CIP objects on the fake host.
#include <algorithm>
#include <ostream>
#include <string>

#include "adapter_fixture.h"
#include "vorn/encap.h"

using namespace vorn_test;

namespace {

using AdapterSessions = AdapterFixture;

TEST_F(AdapterSessions, RegisterSessionGrantsEvenHandles)
{
    start();
    FakeSocket *client = connect_client(ipv4(10, 0, 0, 9));
    Bytes request = hex("65 00 04 00 00000000 00000000 1122334455667788 00000000 0100 0000");
    for (uint32_t expected : {2u, 4u, 6u}) {
        const Bytes reply = exchange(client, request);
        ASSERT_EQ(reply.size(), 28u);
        EXPECT_EQ(get_u32(reply, 4), expected);
        EXPECT_EQ(to_hex(reply).substr(36, 23), "11 22 33 44 55 66 77 88");
    }
}

TEST_F(AdapterSessions, ListIdentityOverUdpCarriesAtMost32NameBytes)
{
    const std::string name(40, 'N');
    config.product_name = name.c_str();
    start();
    explicit_udp->inbound_datagrams.push_back(
        {{ipv4(10, 0, 0, 9), 40000}, hex("63 00 00 00 00000000 00000000 0102030405060708 00000000")});
    vorn_adapter_poll(adapter);
    ASSERT_EQ(explicit_udp->outbound_datagrams.size(), 1u);
    const Datagram &reply = explicit_udp->outbound_datagrams[0];
    EXPECT_EQ(reply.peer.port, 40000);
    EXPECT_EQ(reply.bytes.size(), 24u + 40u + 32u);
    EXPECT_EQ(get_u16(reply.bytes, 2), 72);
    EXPECT_EQ(get_u16(reply.bytes, 28), 66);
    EXPECT_EQ(to_hex(reply.bytes).substr(0, 3 * 62 - 1),
              to_hex(hex("63 00 48 00 00000000 00000000 0102030405060708 00000000 "
                         "0100 0C00 4200 0100 0002 AF12 0A000001 0000000000000000 "
                         "DAFA 0C00 0100 01 00 0000 4E524F56")));
    EXPECT_EQ(reply.bytes[62], 32);
    EXPECT_EQ(reply.bytes.back(), 3);
}

TEST_F(AdapterSessions, ListServicesReplyIsFiftyBytes)
{
    start();
    FakeSocket *client = connect_client(ipv4(10, 0, 0, 9));
    const Bytes reply = exchange(client, hex("04 00 00 00 00000000 00000000 0000000000000000 00000000"));
    EXPECT_EQ(to_hex(reply), to_hex(hex("04 00 1A 00 00000000 00000000 0000000000000000 00000000 "
                                        "0100 0001 1400 0100 2000 436F6D6D756E69636174696F6E730000")));
}

TEST_F(AdapterSessions, PeerThatClosesFreesItsSession)
{
    start();
    for (int round = 0; round < 3; ++round) {
        std::vector<FakeSocket *> clients;
        for (uint8_t i = 0; i < 16; ++i)
            clients.push_back(open_session(ipv4(10, 0, 1, i)));
        for (FakeSocket *client : clients)
            client->peer_closed = true;
        vorn_adapter_poll(adapter);
        for (FakeSocket *client : clients)
            EXPECT_TRUE(client->closed);
    }
}

// Silent peers must not hold the session table: an entry that never registers, or a registered
// session that carries no I/O and asks nothing, is closed after its limit and not before.
struct ExpiryCase {
    std::string name;
    bool registered;
    bool carries_io;
    uint64_t quiet_ms;
    bool closed;
};

void PrintTo(const ExpiryCase &value, std::ostream *out)
{
    *out << value.name;
}

class AdapterSessionExpiry : public AdapterFixture, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(AdapterSessionExpiry, ClosesQuietEntriesAfterTheirLimit)
{
    const ExpiryCase &c = GetParam();
    start();
    const vorn_ipv4 peer = ipv4(10, 0, 0, 9);
    FakeSocket *client = c.registered ? open_session(peer) : connect_client(peer);
    uint32_t ot_id = 0;
    if (c.carries_io) {
        const Bytes reply = request(client, forward_open(0, 1, 42, 74, 1000000));
        ASSERT_EQ(to_hex(reply).substr(0, 11), "D4 00 00 00");
        ot_id = get_u32(reply, 4);
    }
    // Time passes in steps; a connection with I/O keeps receiving its datagrams.
    for (uint64_t waited = 0; waited < c.quiet_ms;) {
        const uint64_t step = std::min<uint64_t>(1000, c.quiet_ms - waited);
        FakeHost::instance().now_ms += step;
        waited += step;
        if (c.carries_io)
            send_io(ot_id, Bytes(42, 0), {peer, 2222});
        vorn_adapter_poll(adapter);
    }
    EXPECT_EQ(client->closed, c.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AdapterSessionExpiry,
    ::testing::Values(ExpiryCase{"unregistered_before_limit", false, false, 9999, false},
                      ExpiryCase{"unregistered_at_limit", false, false, 10000, true},
                      ExpiryCase{"idle_before_limit", true, false, 59999, false},
                      ExpiryCase{"idle_at_limit", true, false, 60000, true},
                      ExpiryCase{"carrying_io", true, true, 90000, false}),
    [](const auto &info) { return info.param.name; });

TEST_F(AdapterSessions, RequestsKeepASessionAlive)
{
    start();
    FakeSocket *client = open_session();
    for (int minute = 0; minute < 3; ++minute) {
        FakeHost::instance().now_ms += 50000;
        EXPECT_EQ(cm_counter(client, 1), 0);
    }
    EXPECT_FALSE(client->closed);
}

// A seventeenth client takes the place of the unregistered connection accepted first, or, when
// every entry is registered, of the idle session whose last request is oldest; a session with an
// I/O connection is never the one evicted.
TEST_F(AdapterSessions, FullTableEvictsTheOldestIdleEntry)
{
    start();
    std::vector<FakeSocket *> silent;
    for (uint8_t i = 0; i < 16; ++i) {
        silent.push_back(connect_client(ipv4(10, 0, 1, i)));
        FakeHost::instance().now_ms += 10;
    }
    FakeSocket *newcomer = open_session(ipv4(10, 0, 2, 1));
    EXPECT_FALSE(newcomer->closed);
    EXPECT_TRUE(silent[0]->closed);
    EXPECT_EQ(std::count_if(silent.begin(), silent.end(), [](FakeSocket *s) { return s->closed; }), 1);

    // Register the fifteen silent ones still open; the newcomer then opens an I/O connection and
    // is the oldest by its last request.
    EXPECT_EQ(to_hex(request(newcomer, forward_open(0, 1, 42, 74, 1000000))).substr(0, 11), "D4 00 00 00");
    std::vector<FakeSocket *> registered;
    for (FakeSocket *client : silent) {
        if (client->closed)
            continue;
        FakeHost::instance().now_ms += 10;
        register_session(client);
        registered.push_back(client);
    }
    FakeSocket *last = connect_client(ipv4(10, 0, 2, 2));
    EXPECT_FALSE(last->closed);
    EXPECT_FALSE(newcomer->closed);
    EXPECT_TRUE(registered.front()->closed);
    EXPECT_EQ(std::count_if(registered.begin(), registered.end(), [](FakeSocket *s) { return s->closed; }), 1);
}

// A table half of registered sessions, the oldest entries by acceptance and by last request, half of
// connections that never registered: newcomers take the silent connections' places, the oldest
// first, and every registered session is kept and still answers.
TEST_F(AdapterSessions, FullTableEvictsSilentConnectionsBeforeRegisteredSessions)
{
    start();
    std::vector<FakeSocket *> registered;
    std::vector<FakeSocket *> silent;
    for (uint8_t i = 0; i < 8; ++i) {
        registered.push_back(open_session(ipv4(10, 0, 1, i)));
        FakeHost::instance().now_ms += 10;
    }
    for (uint8_t i = 0; i < 8; ++i) {
        silent.push_back(connect_client(ipv4(10, 0, 2, i)));
        FakeHost::instance().now_ms += 10;
    }
    for (uint8_t i = 0; i < 8; ++i) {
        FakeSocket *newcomer = connect_client(ipv4(10, 0, 3, i));
        FakeHost::instance().now_ms += 10;
        EXPECT_FALSE(newcomer->closed) << "newcomer " << int(i);
        for (uint8_t j = 0; j < 8; ++j)
            EXPECT_EQ(silent[j]->closed, j <= i) << "newcomer " << int(i) << ", silent connection " << int(j);
    }
    for (FakeSocket *session : registered) {
        EXPECT_FALSE(session->closed);
        EXPECT_EQ(cm_counter(session, 1), 0);
    }
}

TEST_F(AdapterSessions, UnsupportedCommandIsAnsweredWithAnEncapsulationError)
{
    start();
    FakeSocket *client = open_session();
    // SendUnitData and an unknown command: the header comes back with status 1 and no data.
    for (const char *command : {"70 00", "AB 00"}) {
        const Bytes reply =
            exchange(client, hex(std::string(command) + " 00 00 02000000 00000000 1122334455667788 00000000"));
        EXPECT_EQ(to_hex(reply), to_hex(hex(std::string(command) + " 00 00 02000000 01000000 1122334455667788 00000000")));
    }
}

TEST_F(AdapterSessions, MessagesSplitAcrossReadsAreServedWhenWhole)
{
    start();
    FakeSocket *client = connect_client(ipv4(10, 0, 0, 9));
    const Bytes request = hex("65 00 04 00 00000000 00000000 0000000000000000 00000000 0100 0000");
    Bytes two = request;
    two.insert(two.end(), request.begin(), request.end());
    EXPECT_TRUE(exchange(client, Bytes(two.begin(), two.begin() + 20)).empty());
    EXPECT_EQ(exchange(client, Bytes(two.begin() + 20, two.begin() + 42)).size(), 28u);
    const Bytes second = exchange(client, Bytes(two.begin() + 42, two.end()));
    ASSERT_EQ(second.size(), 28u);
    EXPECT_EQ(get_u32(second, 4), 4u);
}

TEST_F(AdapterSessions, UnRegisterSessionClosesTheSocket)
{
    start();
    FakeSocket *client = open_session();
    EXPECT_TRUE(exchange(client, hex("66 00 00 00 02000000 00000000 0000000000000000 00000000")).empty());
    EXPECT_TRUE(client->closed);
}

TEST_F(AdapterSessions, BufferFullOfGarbageIsDropped)
{
    start();
    FakeSocket *client = open_session();
    Bytes garbage = hex("6F 00 F0 0F");  // announces 4080 bytes that never complete
    garbage.resize(4096, 0xAA);
    EXPECT_TRUE(exchange(client, garbage).empty());
    vorn_adapter_poll(adapter);  // the full buffer is emptied
    EXPECT_EQ(cm_counter(client, 1), 0);
}

using AdapterObjects = AdapterFixture;

struct AttributeCase {
    std::string name;
    std::string request;
    std::string reply;
};

void PrintTo(const AttributeCase &value, std::ostream *out)
{
    *out << value.name;
}

class AdapterAttributes : public AdapterFixture, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AdapterAttributes, Answers)
{
    config.serial_number = 0x01020304;
    config.product_name = "Gate";
    config.ip_address = ipv4(192, 168, 1, 20);
    config.domain_name = "plant";
    config.host_name = "gw";
    start();
    FakeSocket *client = open_session();
    EXPECT_EQ(to_hex(request(client, hex(GetParam().request))), to_hex(hex(GetParam().reply)));
}

INSTANTIATE_TEST_SUITE_P(
    Objects, AdapterAttributes,
    ::testing::Values(
        AttributeCase{"assembly_max_instance", "0E 03 20 04 24 00 30 02", "8E 00 00 00 9700"},
        AttributeCase{"assembly_instance_count", "0E 03 20 04 24 00 30 03", "8E 00 00 00 0300"},
        AttributeCase{"assembly_101_not_served", "0E 03 20 04 24 65 30 03", "8E 00 14 00"},
        AttributeCase{"output_assembly_size", "0E 03 20 04 24 96 30 04", "8E 00 00 00 2800"},
        AttributeCase{"missing_attribute", "0E 02 20 04 24 96", "8E 00 04 00"},
        AttributeCase{"unknown_segment", "0E 03 20 04 28 01 30 03", "8E 00 04 00"},
        AttributeCase{"path_past_item", "0E 05 20 04 24 96", "8E 00 04 00"},
        AttributeCase{"identity_serial", "0E 03 20 01 24 01 30 06", "8E 00 00 00 04030201"},
        AttributeCase{"identity_name", "0E 03 20 01 24 01 30 07", "8E 00 00 00 04 47617465"},
        AttributeCase{"identity_all", "01 02 20 01 24 01",
                      "81 00 00 00 DAFA 0C00 0100 01 00 0000 04030201 04 47617465"},
        AttributeCase{"port_2_type", "0E 03 20 F4 24 02 30 01", "8E 00 00 00 0200"},
        AttributeCase{"qos_dscp", "0E 03 20 48 24 01 30 04", "8E 00 00 00 2F"},
        AttributeCase{"router_objects", "0E 03 20 02 24 01 30 01",
                      "8E 00 00 00 0800 0100 0200 0400 0600 4800 F400 F500 F600"},
        AttributeCase{"tcpip_interface", "0E 03 20 F5 24 01 30 05",
                      "8E 00 00 00 1401A8C0 00FFFFFF 00000000 00000000 00000000 0500 706C616E74 00"},
        AttributeCase{"tcpip_host_name", "0E 03 20 F5 24 01 30 06", "8E 00 00 00 0200 6777"},
        AttributeCase{"ethernet_mac", "0E 03 20 F6 24 01 30 03", "8E 00 00 00 02564F524E01"},
        // Counters and interface control, not kept, are 96 zero bytes in their places.
        AttributeCase{"ethernet_all", "01 02 20 F6 24 01",
                      "81 00 00 00 64000000 01000000 02564F524E01" + std::string(2 * 96, '0') + "02 03 01 04 65746830"},
        AttributeCase{"connection_manager_entries", "0E 03 20 06 24 01 30 09", "8E 00 00 00 0000"},
        AttributeCase{"class_level_all", "01 02 20 F4 24 00", "81 00 00 00 0100 0200 0200"},
        AttributeCase{"unknown_class", "0E 03 20 99 24 01 30 01", "8E 00 14 00"},
        AttributeCase{"unserved_service", "4B 02 20 04 24 96", "CB 00 08 00"},
        AttributeCase{"read_tag", "4C 03 91 04 54 61 67 31 01 00", "CC 00 08 00"},
        AttributeCase{"unconnected_send", "52 02 20 06 24 01 0A 0A 0600 0E 03 20 01 24 01 30 01 01 00 01 00", "D2 00 08 00"}),
    [](const auto &info) { return info.param.name; });

TEST_F(AdapterObjects, SetOutputAssemblyWithinItsSize)
{
    start();
    FakeSocket *client = open_session();
    Bytes set = hex("10 03 20 04 24 96 30 03");
    set.resize(set.size() + 41, 0x5A);
    EXPECT_EQ(to_hex(request(client, set)), "90 00 14 00");
    EXPECT_TRUE(outputs.empty());
    set.pop_back();
    EXPECT_EQ(to_hex(request(client, set)), "90 00 00 00");
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], Bytes(40, 0x5A));
    EXPECT_EQ(to_hex(request(client, hex("10 03 20 04 24 64 30 03 01"))), "90 00 14 00");
}

TEST_F(AdapterObjects, InputAssemblyReadAsksTheHost)
{
    config.input_size = 4;
    start();
    FakeSocket *client = open_session();
    EXPECT_EQ(to_hex(request(client, hex("0E 03 20 04 24 64 30 03"))), "8E 00 00 00 01 00 00 00");
    EXPECT_EQ(input_calls, 1);
    uint8_t copy[8];
    EXPECT_EQ(vorn_adapter_get_input_assembly(adapter, copy, sizeof copy), 4u);
    EXPECT_EQ(copy[0], 1);
}

TEST_F(AdapterObjects, CreateRefusesOversizedAssemblies)
{
    vorn_adapter *refused = nullptr;
    config.input_size = 513;
    EXPECT_EQ(vorn_adapter_create(&config, &refused), VORN_ERR_INVALID_ARGUMENT);
    config.input_size = 512;
    config.config_size = 513;
    EXPECT_EQ(vorn_adapter_create(&config, &refused), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_adapter_create(nullptr, &refused), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(refused, nullptr);
}

}  // namespace

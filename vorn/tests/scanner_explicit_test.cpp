// Explicit messaging of the scanner against a scripted target on the fake host.
#include <gtest/gtest.h>

#include "scripted_target.h"
#include "vorn/scanner.h"

using namespace vorn_test;

namespace {

class ScannerExplicit : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeHost::instance().reset();
        ASSERT_EQ(vorn_scanner_create(&scanner), VORN_OK);
    }
    void TearDown() override { vorn_scanner_destroy(scanner); }

    vorn_scanner *scanner = nullptr;
    const vorn_ipv4 target = ipv4(10, 0, 0, 7);
};

std::optional<Bytes> assembly_reply(const Bytes &)
{
    return hex("8E 00 00 00 01 02 03 04 05");
}

TEST_F(ScannerExplicit, ReadAssemblyStoresAtMostTheCapacity)
{
    ScriptedTarget device(assembly_reply);
    uint8_t buffer[8] = {};
    uint16_t length = 3;
    ASSERT_EQ(vorn_scanner_read_assembly(scanner, target, 100, buffer, &length, 1000), VORN_OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(to_hex(buffer, 3), "01 02 03");
    EXPECT_EQ(to_hex(device.requests.at(0)), "0E 03 20 04 24 64 30 03");
    length = 8;
    ASSERT_EQ(vorn_scanner_read_assembly(scanner, target, 100, buffer, &length, 1000), VORN_OK);
    EXPECT_EQ(length, 5);
    // Both reads used the one pooled session.
    EXPECT_EQ(std::count(device.commands.begin(), device.commands.end(), 0x65), 1);
}

TEST_F(ScannerExplicit, CipErrorAndSilenceAreReported)
{
    ScriptedTarget device([](const Bytes &request) -> std::optional<Bytes> {
        if (request[5] == 0x65)
            return std::nullopt;  // instance 101: never answers
        return hex("8E 00 14 00");
    });
    uint8_t buffer[8];
    uint16_t length = sizeof buffer;
    EXPECT_EQ(vorn_scanner_read_assembly(scanner, target, 100, buffer, &length, 1000), VORN_ERR_PROTOCOL);
    const uint64_t before = FakeHost::instance().now_ms;
    EXPECT_EQ(vorn_scanner_read_assembly(scanner, target, 101, buffer, &length, 250), VORN_ERR_TIMEOUT);
    EXPECT_GE(FakeHost::instance().now_ms - before, 250u);
    EXPECT_LT(FakeHost::instance().now_ms - before, 260u);
}

TEST_F(ScannerExplicit, ForeignSenderContextIsSkipped)
{
    ScriptedTarget device(assembly_reply);
    device.stray_reply = hex("8E 00 00 00 FF FF");
    uint8_t buffer[8];
    uint16_t length = sizeof buffer;
    ASSERT_EQ(vorn_scanner_read_assembly(scanner, target, 100, buffer, &length, 1000), VORN_OK);
    EXPECT_EQ(to_hex(buffer, length), "01 02 03 04 05");
}

TEST_F(ScannerExplicit, PumpRunsWhileWaiting)
{
    ScriptedTarget device([](const Bytes &) { return std::optional<Bytes>(); });
    int pumped = 0;
    vorn_scanner_set_pump(scanner, [](void *user) { ++*static_cast<int *>(user); }, &pumped);
    uint8_t buffer[8];
    uint16_t length = sizeof buffer;
    EXPECT_EQ(vorn_scanner_read_assembly(scanner, target, 100, buffer, &length, 50), VORN_ERR_TIMEOUT);
    EXPECT_GE(pumped, 10);  // 5 ms slices
}

TEST_F(ScannerExplicit, SeventeenthAddressFindsThePoolFull)
{
    ScriptedTarget device(assembly_reply);
    uint8_t buffer[8];
    for (uint8_t host = 1; host <= 16; ++host) {
        uint16_t length = sizeof buffer;
        ASSERT_EQ(vorn_scanner_read_assembly(scanner, ipv4(10, 0, 0, host), 100, buffer, &length, 1000), VORN_OK);
    }
    const size_t sockets = FakeHost::instance().sockets.size();
    uint16_t length = sizeof buffer;
    EXPECT_EQ(vorn_scanner_read_assembly(scanner, ipv4(10, 0, 0, 17), 100, buffer, &length, 1000), VORN_ERR_BUSY);
    EXPECT_EQ(FakeHost::instance().sockets.size(), sockets);
    EXPECT_EQ(vorn_scanner_read_assembly(scanner, ipv4(10, 0, 0, 9), 100, buffer, &length, 1000), VORN_OK);
    EXPECT_EQ(FakeHost::instance().sockets.size(), sockets);
}

TEST_F(ScannerExplicit, RefusedConnectFreesTheSocket)
{
    FakeHost::instance().on_connect = [](FakeSocket &) { return VORN_ERR_IO; };
    uint8_t buffer[8];
    uint16_t length = sizeof buffer;
    EXPECT_EQ(vorn_scanner_read_assembly(scanner, target, 100, buffer, &length, 1000), VORN_ERR_IO);
    EXPECT_EQ(FakeHost::instance().open_socket_count(), 0u);
}

TEST_F(ScannerExplicit, WriteAssemblySendsTheDataAndChecksTheStatus)
{
    ScriptedTarget device([](const Bytes &request) { return request.size() > 9 ? hex("90 00 00 00") : hex("90 00 14 00"); });
    const uint8_t data[] = {0xAB, 0xCD};
    ASSERT_EQ(vorn_scanner_write_assembly(scanner, target, 150, data, 2, 1000), VORN_OK);
    EXPECT_EQ(to_hex(device.requests.at(0)), "10 03 20 04 24 96 30 03 AB CD");
    EXPECT_EQ(vorn_scanner_write_assembly(scanner, target, 150, data, 1, 1000), VORN_ERR_PROTOCOL);
    std::vector<uint8_t> oversized(600);
    EXPECT_EQ(vorn_scanner_write_assembly(scanner, target, 150, oversized.data(), 600, 1000), VORN_ERR_PROTOCOL);
}

TEST_F(ScannerExplicit, TagReadAndWrite)
{
    ScriptedTarget device([](const Bytes &request) {
        return request[0] == 0x4C ? hex("CC 00 00 01 AA BB C4 00 2A 00 00 00") : hex("CD 00 00 00");
    });
    uint16_t type = 0;
    uint8_t value[4] = {};
    uint16_t length = sizeof value;
    ASSERT_EQ(vorn_scanner_read_tag_raw(scanner, target, "Counts[3]", &type, value, &length, 1000), VORN_OK);
    EXPECT_EQ(type, 0xC4);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(value[0], 0x2A);
    EXPECT_EQ(to_hex(device.requests.at(0)), "4C 05 91 06 43 6F 75 6E 74 73 28 03 01 00");
    const uint8_t written[] = {0x07, 0x00};
    ASSERT_EQ(vorn_scanner_write_tag_raw(scanner, target, "Flag", 0xC3, written, 2, 1000), VORN_OK);
    EXPECT_EQ(to_hex(device.requests.at(1)), "4D 03 91 04 46 6C 61 67 C3 00 01 00 07 00");
    EXPECT_EQ(vorn_scanner_read_tag_raw(scanner, target, "a..b", &type, value, &length, 1000),
              VORN_ERR_INVALID_ARGUMENT);
}

TEST_F(ScannerExplicit, TagReplyWithErrorOrTruncatedIsProtocolError)
{
    ScriptedTarget device([](const Bytes &request) {
        return request[2] == 0x91 && request[4] == 'E' ? hex("CC 00 05 00") : hex("CC 00 00 02 AA BB");
    });
    uint16_t type = 0;
    uint8_t value[4];
    uint16_t length = sizeof value;
    EXPECT_EQ(vorn_scanner_read_tag_raw(scanner, target, "E", &type, value, &length, 1000), VORN_ERR_PROTOCOL);
    EXPECT_EQ(vorn_scanner_read_tag_raw(scanner, target, "T", &type, value, &length, 1000), VORN_ERR_PROTOCOL);
}

// Answers assembly probes as a device whose class reports a large maximum instance.
std::optional<Bytes> assembly_catalogue(const Bytes &request)
{
    const uint8_t instance = request[5];
    const uint8_t attribute = request[7];
    if (instance == 0 && attribute == 2)
        return hex("8E 00 00 00 B0 04");  // maximum instance 1200
    if ((instance == 100 || instance == 150) && attribute == 4)
        return hex("8E 00 00 00 08 00");
    if (instance == 151 && attribute == 3)
        return hex("8E 00 00 00 01 02 03");
    return hex("8E 00 14 00");
}

std::vector<int> asked_instances(const ScriptedTarget &device)
{
    std::vector<int> instances;
    for (const Bytes &request : device.requests)
        if (instances.empty() || instances.back() != request[5])
            instances.push_back(request[5]);
    return instances;
}

TEST_F(ScannerExplicit, AssemblyDiscoveryTriesCommonInstances)
{
    ScriptedTarget device(assembly_catalogue);
    vorn_assembly_info found[16];
    vorn_assembly_discover_options options{};
    options.timeout_ms = 100;
    ASSERT_EQ(vorn_scanner_discover_assemblies(scanner, target, &options, found, 16), 3);
    EXPECT_EQ(found[0].instance, 100);
    EXPECT_EQ(found[0].size, 8);
    EXPECT_EQ(found[2].instance, 151);
    EXPECT_EQ(found[2].size, 3);
    // Maximum instance 1200 is above 999: only the 14 common instances and the class attribute.
    const std::vector<int> expected = {100, 101, 102, 150, 151, 152, 20, 21, 22, 1, 2, 3, 4, 5, 0};
    EXPECT_EQ(asked_instances(device), expected);
}

TEST_F(ScannerExplicit, AssemblyDiscoveryWithFirstOnlyAsksThatInstance)
{
    ScriptedTarget device(assembly_catalogue);
    vorn_assembly_info found[4];
    vorn_assembly_discover_options options{};
    options.timeout_ms = 100;
    options.first_instance = 150;
    ASSERT_EQ(vorn_scanner_discover_assemblies(scanner, target, &options, found, 4), 1);
    EXPECT_EQ(asked_instances(device), std::vector<int>{150});
    EXPECT_EQ(vorn_scanner_discover_assemblies(scanner, target, &options, found, 0), 0);
}

TEST(ScannerSupportsAssemblyDiscover, SkipsSmallControllers)
{
    vorn_discovered_device device{};
    device.vendor_id = 1;
    std::snprintf(device.product_name, sizeof device.product_name, "2080-LC20");
    EXPECT_EQ(vorn_scanner_device_supports_assembly_discover(&device), 0);
    std::snprintf(device.product_name, sizeof device.product_name, "PLC Micro800 family");
    EXPECT_EQ(vorn_scanner_device_supports_assembly_discover(&device), 0);
    device.vendor_id = 2;
    EXPECT_EQ(vorn_scanner_device_supports_assembly_discover(&device), 1);
    EXPECT_EQ(vorn_scanner_device_supports_assembly_discover(nullptr), 0);
}

}  // namespace

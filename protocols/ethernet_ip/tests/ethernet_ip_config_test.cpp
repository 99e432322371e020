// The settings of the scanner and adapter types: defaults, the order of the
// checks (the first failure is the message) and the keys each type reads.
#include "ethernet_ip_config.h"

#include <gtest/gtest.h>

namespace {

using Map = QMap<QString, QVariant>;
constexpr ProtocolType kScanner = ProtocolType::EthernetIpScanner;
constexpr ProtocolType kAdapter = ProtocolType::EthernetIpAdapter;

QString Failure(ProtocolType type, const Map& map)
{
    QString error = QStringLiteral("untouched");
    const auto settings = EthernetIpConfig::Parse(type, map, &error);
    return settings ? QStringLiteral("parsed") : error;
}

TEST(EthernetIpConfigTest, DefaultsDifferByTypeAndNeverHoldIp)
{
    const Map scanner = EthernetIpConfig::DefaultConfig(kScanner);
    const Map adapter = EthernetIpConfig::DefaultConfig(kAdapter);
    EXPECT_EQ(scanner.keys(), QStringList({"ImplicitPort", "InputAssembly", "InputRunIdleHeader", "InputSize", "Mode",
                                           "OutputAssembly", "OutputRunIdleHeader", "OutputSize", "PollingTime",
                                           "Port", "RpiMs", "Timeout"}));
    EXPECT_EQ(adapter.keys(),
              QStringList({"ConfigAssembly", "DeviceType", "ImplicitPort", "InputAssembly", "InputRunIdleHeader",
                           "InputSize", "MajorRevision", "MinorRevision", "OutputAssembly", "OutputRunIdleHeader",
                           "OutputSize", "Port", "ProductCode", "SerialNumber", "VendorId"}));
    EXPECT_EQ(adapter.value("VendorId"), QVariant(64218));
    EXPECT_EQ(scanner.value("Mode"), QVariant(QStringLiteral("Explicit")));
    EXPECT_EQ(scanner.value("InputRunIdleHeader").typeId(), QMetaType::Bool);
    EXPECT_EQ(scanner.value("Port").typeId(), QMetaType::Int);
}

TEST(EthernetIpConfigTest, AScannerWithOnlyAnAddressTakesEveryDefault)
{
    const auto settings = EthernetIpConfig::Parse(kScanner, {{"Ip", " 10.0.0.5 "}}, nullptr);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->ip, 0x0A000005u);
    EXPECT_EQ(settings->port, 44818);
    EXPECT_FALSE(settings->implicitMode);
    EXPECT_EQ(settings->rpiMs, 50);
    EXPECT_EQ(settings->pollingTimeMs, 1000);
    EXPECT_EQ(settings->timeoutMs, 1000);
    EXPECT_EQ(settings->inputAssembly, 100);
    EXPECT_EQ(settings->outputAssembly, 150);
    EXPECT_EQ(settings->inputSize, 32);
    EXPECT_EQ(settings->outputSize, 32);
    EXPECT_EQ(settings->hostName, "korvane");
}

TEST(EthernetIpConfigTest, TheFirstFailingCheckIsTheMessage)
{
    const struct {
        ProtocolType type;
        Map map;
        const char* expected;
    } cases[] = {
        {ProtocolType::OpcUaClient, {{"Ip", "10.0.0.1"}}, "Not an EtherNet/IP protocol"},
        {kScanner, {}, "Ip must be an IPv4 address"},
        {kScanner, {{"Ip", "10.0.0"}}, "Ip must be an IPv4 address"},
        {kScanner, {{"Ip", "10.0.0.1.5"}}, "Ip must be an IPv4 address"},
        {kScanner, {{"Ip", "10.0.0.256"}}, "Ip must be an IPv4 address"},
        {kScanner, {{"Ip", "::1"}}, "Ip must be an IPv4 address"},
        {kScanner, {{"Ip", "0.0.0.0"}}, "parsed"},
        // Ip is checked before anything else, even a bad Port.
        {kScanner, {{"Port", 0}}, "Ip must be an IPv4 address"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"Port", 0}}, "Port must be between 1 and 65535"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"Port", "abc"}}, "Port must be between 1 and 65535"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"InputSize", 513}}, "InputSize must be between 1 and 512"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"Mode", "implicit"}}, "parsed"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"Mode", "EXPLICIT"}}, "parsed"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"Mode", "Cyclic"}}, "Mode must be Implicit or Explicit"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"RpiMs", 9}}, "RpiMs must be between 10 and 60000"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"Timeout", 0}}, "Timeout must be between 1 and 60000"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"PollingTime", 9}}, "PollingTime must be between 10 and 999999999"},
        {kScanner,
         {{"Ip", "10.0.0.1"}, {"Mode", "Implicit"}, {"InputAssembly", 256}},
         "Implicit I/O supports InputAssembly/OutputAssembly up to 255; use Explicit mode for larger instances"},
        {kScanner, {{"Ip", "10.0.0.1"}, {"InputAssembly", 256}}, "parsed"},
        // The scanner reads no ConfigAssembly and no identity keys.
        {kScanner, {{"Ip", "10.0.0.1"}, {"ConfigAssembly", 100}, {"SerialNumber", 0}}, "parsed"},
        {kAdapter, {{"Ip", "10.0.0.1"}, {"ImplicitPort", 44818}}, "ImplicitPort must differ from Port on an adapter"},
        {kAdapter,
         {{"Ip", "10.0.0.1"}, {"ConfigAssembly", 100}},
         "InputAssembly, OutputAssembly and ConfigAssembly must all differ"},
        // Equal instances are found before equal ports.
        {kAdapter,
         {{"Ip", "10.0.0.1"}, {"OutputAssembly", 100}, {"ImplicitPort", 44818}},
         "InputAssembly, OutputAssembly and ConfigAssembly must all differ"},
        {kAdapter, {{"Ip", "10.0.0.1"}, {"SerialNumber", 0}}, "SerialNumber must be between 1 and 2147483647"},
        {kAdapter, {{"Ip", "10.0.0.1"}, {"MajorRevision", 256}}, "MajorRevision must be between 0 and 255"},
        // The adapter reads no Mode, RpiMs or Timeout.
        {kAdapter, {{"Ip", "10.0.0.1"}, {"Mode", "Cyclic"}, {"RpiMs", 1}, {"Timeout", 0}}, "parsed"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(Failure(entry.type, entry.map), entry.expected) << entry.map.keys().join(',').toStdString();
}

TEST(EthernetIpConfigTest, AdapterNamesAreTrimmedOrKeptAsGiven)
{
    const auto blank = EthernetIpConfig::Parse(kAdapter, {{"Ip", "0.0.0.0"}, {"ProductName", "   "}}, nullptr);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->productName, "");
    EXPECT_EQ(blank->hostName, "korvane");
    const auto named = EthernetIpConfig::Parse(
        kAdapter, {{"Ip", "0.0.0.0"}, {"ProductName", " Line 4 "}, {"HostName", " cell "}}, nullptr);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->productName, "Line 4");
    EXPECT_EQ(named->hostName, " cell ");
    const auto empty = EthernetIpConfig::Parse(kAdapter, {{"Ip", "0.0.0.0"}, {"HostName", ""}}, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->hostName, "");
}

TEST(EthernetIpConfigTest, RunIdleFlagsAndModeAreReadFromVariants)
{
    const auto settings = EthernetIpConfig::Parse(
        kScanner,
        {{"Ip", "10.0.0.1"}, {"Mode", "Implicit"}, {"InputRunIdleHeader", "true"}, {"OutputRunIdleHeader", 1}},
        nullptr);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->implicitMode);
    EXPECT_TRUE(settings->inputRunIdleHeader);
    EXPECT_TRUE(settings->outputRunIdleHeader);
}

}  // namespace

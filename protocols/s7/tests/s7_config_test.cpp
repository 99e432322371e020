// Defaults and validation of the S7 settings: what parses to which record and which first
// failure each bad setting reports.
#include <gtest/gtest.h>

#include "s7_config.h"

namespace {

using Map = QMap<QString, QVariant>;

TEST(S7Config, DefaultsPerType)
{
    const Map client = S7Config::DefaultConfig(ProtocolType::S7Client);
    EXPECT_EQ(client, (Map{{"Port", 102},
                           {"CpuFamily", "S7-300/400"},
                           {"Rack", 0},
                           {"Slot", 2},
                           {"ConnectionType", "PG"},
                           {"PollingTime", 1000},
                           {"RequestTimeout", 2000}}));
    EXPECT_EQ(S7Config::DefaultConfig(ProtocolType::S7Server), (Map{{"Port", 102}, {"AreaSize", 1024}}));
    EXPECT_EQ(S7Config::DefaultConfig(ProtocolType::OpcUaClient), (Map{{"Port", 102}}));
    EXPECT_EQ(S7Config::CpuFamilies(), QStringList({"S7-300/400", "S7-1200", "S7-1500"}));
    EXPECT_EQ(S7Config::DefaultSlot("S7-300/400"), 2);
    EXPECT_EQ(S7Config::DefaultSlot("S7-1200"), 1);
    EXPECT_EQ(S7Config::DefaultSlot("s7-300/400"), 1);
}

TEST(S7Config, ClientParsesWithDefaultsAndFamilySlot)
{
    const auto plain = S7Config::Parse(ProtocolType::S7Client, {{"Ip", "10.0.0.5"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->ip, "10.0.0.5");
    EXPECT_EQ(plain->port, 102);
    EXPECT_EQ(plain->cpuFamily, "S7-300/400");
    EXPECT_EQ(plain->rack, 0);
    EXPECT_EQ(plain->slot, 2);
    EXPECT_EQ(plain->connectionType, 1);
    EXPECT_EQ(plain->pollingTimeMs, 1000);
    EXPECT_EQ(plain->requestTimeoutMs, 2000);
    EXPECT_EQ(plain->areaSize, 1024);

    const auto s1500 = S7Config::Parse(ProtocolType::S7Client, {{"Ip", "10.0.0.5"}, {"CpuFamily", "S7-1500"}});
    ASSERT_TRUE(s1500);
    EXPECT_EQ(s1500->slot, 1);
    const auto slot3 =
        S7Config::Parse(ProtocolType::S7Client, {{"Ip", "10.0.0.5"}, {"CpuFamily", "S7-1500"}, {"Slot", 3}});
    ASSERT_TRUE(slot3);
    EXPECT_EQ(slot3->slot, 3);

    const auto typed = S7Config::Parse(ProtocolType::S7Client, {{"Ip", " 192.168.0.10 "},
                                                                {"Port", "1102"},
                                                                {"ConnectionType", "S7 Basic"},
                                                                {"AreaSize", 999999}});
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->ip, "192.168.0.10");
    EXPECT_EQ(typed->port, 1102);
    EXPECT_EQ(typed->connectionType, 3);
    EXPECT_EQ(typed->areaSize, 1024);  // a client ignores AreaSize
}

TEST(S7Config, ServerIgnoresClientKeys)
{
    const auto server = S7Config::Parse(ProtocolType::S7Server,
                                        {{"Ip", "0.0.0.0"}, {"Rack", 99}, {"CpuFamily", "x"}, {"AreaSize", 65536}});
    ASSERT_TRUE(server);
    EXPECT_EQ(server->areaSize, 65536);
    EXPECT_EQ(server->rack, 0);
    EXPECT_EQ(server->cpuFamily, "S7-300/400");
}

struct Refusal {
    ProtocolType type;
    Map settings;
    const char* message;
};

TEST(S7Config, FirstFailureIsReported)
{
    const ProtocolType client = ProtocolType::S7Client;
    const ProtocolType server = ProtocolType::S7Server;
    const Refusal cases[] = {
        {ProtocolType::OpcUaClient, {{"Ip", "10.0.0.5"}}, "Not an S7 protocol"},
        {client, {}, "Ip must be an IPv4 address"},
        {server, {}, "Ip must be an IPv4 address"},
        {client, {{"Ip", "192.168.0"}}, "Ip must be an IPv4 address"},
        {client, {{"Ip", "localhost"}}, "Ip must be an IPv4 address"},
        {client, {{"Ip", "10.0.0.5"}, {"Port", 0}}, "Port must be between 1 and 65535"},
        {server, {{"Ip", "10.0.0.5"}, {"Port", "x"}}, "Port must be between 1 and 65535"},
        {client, {{"Ip", "10.0.0.5"}, {"CpuFamily", "s7-1200"}},
         "CpuFamily must be one of S7-300/400, S7-1200, S7-1500"},
        {client, {{"Ip", "10.0.0.5"}, {"ConnectionType", "pg"}}, "ConnectionType must be one of PG, OP, S7 Basic"},
        {client, {{"Ip", "10.0.0.5"}, {"ConnectionType", " OP"}}, "ConnectionType must be one of PG, OP, S7 Basic"},
        {client, {{"Ip", "10.0.0.5"}, {"Rack", 8}}, "Rack must be between 0 and 7"},
        {client, {{"Ip", "10.0.0.5"}, {"Slot", 32}}, "Slot must be between 0 and 31"},
        {client, {{"Ip", "10.0.0.5"}, {"PollingTime", 9}}, "PollingTime must be between 10 and 999999999"},
        {client, {{"Ip", "10.0.0.5"}, {"RequestTimeout", 60001}}, "RequestTimeout must be between 100 and 60000"},
        {server, {{"Ip", "10.0.0.5"}, {"AreaSize", 65537}}, "AreaSize must be between 1 and 65536"},
        // The first failing check wins: the family before the rack.
        {client, {{"Ip", "10.0.0.5"}, {"CpuFamily", "?"}, {"Rack", 8}},
         "CpuFamily must be one of S7-300/400, S7-1200, S7-1500"},
    };
    for (const Refusal& c : cases) {
        QString error;
        EXPECT_FALSE(S7Config::Parse(c.type, c.settings, &error)) << c.message;
        EXPECT_EQ(error, QString::fromUtf8(c.message));
    }
    EXPECT_FALSE(S7Config::Parse(client, {}, nullptr));  // no error destination is fine
}

} // namespace

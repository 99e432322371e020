#include "protocol_base.h"
#include "reconnect_backoff.h"

#include <gtest/gtest.h>

namespace {

// The display names the drivers register; only the names are needed here.
void RegisterDisplayNames()
{
    const QList<std::pair<int, QString>> names{
        {1, "Modbus TCP Server"}, {2, "Modbus TCP Client"}, {3, "Modbus RTU Client"}, {4, "Modbus RTU Server"},
        {5, "MQTT"}, {6, "MQTT Broker"}, {7, "Socket TCP/IP"}, {8, "Serial"}, {9, "OPC UA Client"},
        {10, "REST API Client"}, {11, "SQL Database"}, {12, "OPC UA Server"}, {13, "EtherNet/IP Scanner"},
        {14, "EtherNet/IP Adapter"}, {15, "S7 Client"}, {16, "S7 Server"}};
    for (const auto& [type, name] : names) {
        if (!ProtocolIf::TypeRegistry().contains(static_cast<ProtocolType>(type)))
            ProtocolIf::TypeRegistry().insert(static_cast<ProtocolType>(type), name);
    }
}

}  // namespace

TEST(ProtocolTypeNameTest, Normalisation)
{
    const QList<std::pair<QString, QString>> cases{
        {"Modbus TCP Server", "MODBUS_TCP_SERVER"},
        {"EtherNet/IP Adapter", "ETHERNET_IP_ADAPTER"},
        {"  opc-ua  client  ", "OPC_UA_CLIENT"},
        {"--/", ""},
        {QString::fromUtf8("Überwachung  Straße"), QString::fromUtf8("ÜBERWACHUNG_STRASSE")},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Protocols::NormalizeProtocolTypeName(text), expected) << text.toStdString();
}

TEST(ProtocolTypeNameTest, TextsToTypes)
{
    RegisterDisplayNames();
    const QList<std::pair<QString, int>> cases{
        {"modbus tcp server", 1},   {"MODBUS_TCP_SERVER", 1}, {" Modbus-TCP  Server ", 1},
        {"Socket TCP IP", 7},       {"EtherNet/IP Scanner", 13}, {"s7 server", 16},
        {"", 0},                    {"Modbus", 0},
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(static_cast<int>(ProtocolIf::GetProtocolTypeFromString(text)), type) << text.toStdString();
}

TEST(ProtocolTypeNameTest, UnknownTypesHaveNoNameAndNoFactory)
{
    const int before = ProtocolIf::TypeRegistry().size();
    EXPECT_TRUE(ProtocolIf::GetStringTypeFromProtocolType(ProtocolType::Unknown).isEmpty());
    EXPECT_TRUE(ProtocolIf::GetStringTypeFromProtocolType(static_cast<ProtocolType>(17)).isEmpty());
    EXPECT_EQ(ProtocolIf::TypeRegistry().size(), before);
    EXPECT_EQ(ProtocolIf::CreateProtocol(ProtocolType::Unknown, ProtocolData(), nullptr), nullptr);
}

TEST(ProtocolTypeNameTest, SecondRegistrationKeepsTheFirst)
{
    const auto type = static_cast<ProtocolType>(250);
    int made = 0;
    auto factory = [&made](const ProtocolData&, QObject*) {
        ++made;
        return ProtocolIf::Pointer();
    };
    EXPECT_TRUE(ProtocolIf::RegisterProtocol(type, "First", factory));
    EXPECT_FALSE(ProtocolIf::RegisterProtocol(type, "Second", [](const ProtocolData&, QObject*) {
        ADD_FAILURE() << "the second factory must not be used";
        return ProtocolIf::Pointer();
    }));
    EXPECT_EQ(ProtocolIf::GetStringTypeFromProtocolType(type), "First");
    ProtocolIf::CreateProtocol(type, ProtocolData(), nullptr);
    EXPECT_EQ(made, 1);
}

TEST(ReconnectBackoffTest, DelaysOfTheProtocolSchedule)
{
    const Protocols::ReconnectBackoff& backoff = ProtocolBase::kReconnectBackoff;
    struct Case {
        int attempt;
        double random01;
        long long delay;
    };
    const Case cases[] = {{0, 0.5, 200},   {0, 0.0, 160},   {0, 1.0, 240},    {7, 0.5, 25600},
                          {8, 0.5, 30000}, {16, 0.5, 30000}, {3, -2.0, 1280}, {1000, 0.5, 30000},
                          {-3, 0.5, 200}};
    for (const Case& c : cases)
        EXPECT_EQ(backoff.Delay(c.attempt, c.random01), c.delay) << c.attempt << " " << c.random01;
    const long long base[] = {200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000};
    for (int attempt = 0; attempt < 9; ++attempt)
        EXPECT_EQ(backoff.BaseDelay(attempt), base[attempt]);
}

TEST(ReconnectBackoffTest, NeverBelowOneMillisecond)
{
    const Protocols::ReconnectBackoff zero{0, 0, 0};
    for (int attempt = 0; attempt < 20; ++attempt)
        EXPECT_EQ(zero.Delay(attempt, 0.3), 1);
    const Protocols::ReconnectBackoff full_jitter{10, 100, 1.0};
    EXPECT_EQ(full_jitter.Delay(0, 0.0), 1);
}

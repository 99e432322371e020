// The client driver against node-opcua's server: an anonymous session over policy None whose tags
// follow the server's variables, writes as each node's own type, the writes it refuses and those the
// server refuses, and a server that is down at first.
#include "opc_ua_test_support.h"

#include "log_capture.h"
#include "log_file_wait.h"
#include "test_support.h"


#include <gtest/gtest.h>

namespace {

using namespace OpcUaTest;

const QMap<QString, QString> kPlantTags = {
    {"boolean", "ns=1;s=Boolean"}, {"byte", "ns=1;s=Byte"},     {"int16", "ns=1;s=Int16"},
    {"uint16", "ns=1;s=UInt16"},   {"int32", "ns=1;s=Int32"},   {"uint32", "ns=1;s=UInt32"},
    {"int64", "ns=1;s=Int64"},     {"uint64", "ns=1;s=UInt64"}, {"float", "ns=1;s=Float"},
    {"double", "ns=1;s=Double"},   {"string", "ns=1;s=String"}, {"bytes", "ns=1;s=ByteString"},
    {"array", "ns=1;s=Array"},     {"counter", "ns=1;s=Counter"}, {"fixed", "ns=1;s=ReadOnly"},
    {"malformed", "not a node id"}, {"missing", "ns=1;s=Missing"},
};

class ClientAgainstNodeOpcua : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
        LogCapture::Clear();
        port = FreePort();
    }

    std::unique_ptr<PeerServer> StartServer()
    {
        auto server = std::make_unique<PeerServer>(port);
        EXPECT_TRUE(server->Start()) << server->Lines().join('\n').toStdString();
        return server;
    }

    // Tags start with a text no server value has, so an empty text shows as a change.
    std::unique_ptr<Driver> StartDriver(const QMap<QString, QVariant>& extra = {})
    {
        QMap<QString, QVariant> settings{{"Ip", Url(port)}};
        settings.insert(extra);
        auto driver = std::make_unique<Driver>(ProtocolType::OpcUaClient, "plant", settings, kPlantTags, "unset");
        (*driver)->Connect();
        return driver;
    }

    quint16 port = 0;
};

TEST_F(ClientAgainstNodeOpcua, AnonymousSessionOverNoneFollowsTheServersVariables)
{
    const auto server = StartServer();
    const auto driver = StartDriver();
    ASSERT_TRUE(driver->WaitForStatus("Connected")) << LogCapture::Errors().join('\n').toStdString();
    const std::optional<QJsonObject> session = server->WaitFor({{"session", true}});
    ASSERT_TRUE(session);
    EXPECT_EQ(session->value("token"), "AnonymousIdentityToken");

    const QMap<QString, QString> expected = {
        {"boolean", "true"},      {"byte", "7"},          {"int16", "-1234"},       {"uint16", "54321"},
        {"int32", "-123456"},     {"uint32", "3000000000"}, {"int64", "-5000000000"}, {"uint64", "9000000000"},
        {"float", "1.5"},         {"double", "2.25"},     {"string", "hello"},      {"fixed", "5"},
        {"array", ""},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_TRUE(driver->WaitForValue(it.key(), it.value())) << it.key().toStdString();
    // The counter moves every 100 ms; one subscription at 1000 ms brings its changes.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        return std::count_if(driver->values.cbegin(), driver->values.cend(),
                             [](const ValueEvent& e) { return e.tag == "counter"; }) >= 2;
    }, 5000));

    EXPECT_TRUE(WaitForWarning("Node not found: malformed"));
    EXPECT_TRUE(WaitForWarning("Node not found: missing"));
    for (const ValueEvent& event : driver->values)
        EXPECT_TRUE(event.tag != "malformed" && event.tag != "missing") << event.tag.toStdString();
}

TEST_F(ClientAgainstNodeOpcua, WritesReachTheServerAsEachNodesType)
{
    const auto server = StartServer();
    const auto driver = StartDriver();
    ASSERT_TRUE(driver->WaitForStatus("Connected"));
    ASSERT_TRUE(driver->WaitForValue("string", "hello"));
    // tag, text published, type and value node-opcua receives, text the subscription brings back
    const struct {
        const char* tag;
        const char* text;
        const char* type;
        const char* written;
        const char* echoed;
    } cases[] = {
        {"boolean", "FALSE", "Boolean", "false", "false"},
        {"int16", "-32768", "Int16", "-32768", "-32768"},
        {"uint16", "65535", "UInt16", "65535", "65535"},
        {"int32", "2147483647", "Int32", "2147483647", "2147483647"},
        {"uint32", "4294967295", "UInt32", "4294967295", "4294967295"},
        {"int64", "-9223372036854775808", "Int64", "-9223372036854775808", "-9223372036854775808"},
        {"uint64", "18446744073709551615", "UInt64", "18446744073709551615", "18446744073709551615"},
        {"float", "0.1", "Float", "0.10000000149011612", "0.1"},
        {"double", "1e300", "Double", "1e+300", "1e+300"},
        {"string", "line 4 stopped", "String", "line 4 stopped", "line 4 stopped"},
        {"bytes", "raw", "ByteString", "raw", "raw"},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(driver->Publish(c.tag, c.text));
    QMap<QString, QJsonObject> written;  // by the type node-opcua names
    TestSupport::WaitUntil([&] {
        for (const QJsonObject& line : server->LinesWith("written"))
            written.insert(line.value("written").toString(), line);
        return written.size() == std::size(cases);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(written.value(c.type).value("dataType"), c.type);
        EXPECT_EQ(written.value(c.type).value("value"), c.written);
        EXPECT_TRUE(driver->WaitForValue(c.tag, c.echoed));
    }
    for (const QString& line : LogCapture::Errors())
        ADD_FAILURE() << line.toStdString();
}

TEST_F(ClientAgainstNodeOpcua, RefusedWritesAreLoggedAndNeverReachTheServer)
{
    const auto server = StartServer();
    const auto driver = StartDriver();
    ASSERT_TRUE(driver->WaitForStatus("Connected"));
    ASSERT_TRUE(driver->WaitForValue("string", "hello"));
    const QString invalid = QStringLiteral("Write failed: invalid value for OPC UA data type (tag=%1 type=%2)");
    const struct {
        const char* tag;
        const char* text;
        QString error;
    } cases[] = {
        {"int32", "twelve", invalid.arg("int32", "Int32")},
        {"int32", "2147483648", invalid.arg("int32", "Int32")},
        {"uint32", "-1", invalid.arg("uint32", "UInt32")},
        {"uint64", "-1", invalid.arg("uint64", "UInt64")},
        {"int64", "9223372036854775808", invalid.arg("int64", "Int64")},
        {"int16", "40000", invalid.arg("int16", "Int16")},
        {"float", "1e40", invalid.arg("float", "Float")},
        {"double", "inf", invalid.arg("double", "Double")},
        {"boolean", "yes", invalid.arg("boolean", "Boolean")},
        {"byte", "1", "Write failed: unsupported OPC UA data type (tag=byte type=Byte)"},
        {"missing", "1", "Write failed: node not found (tag=missing node=ns=1;s=Missing)"},
        {"malformed", "1", "Write failed: node not found (tag=malformed node=not a node id)"},
        {"fixed", "6", "Write failed: OPC UA server refused the write (tag=fixed node=ns=1;s=ReadOnly)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        ASSERT_TRUE(driver->Publish(c.tag, c.text));
        EXPECT_TRUE(WaitForError("plant: " + c.error)) << LogCapture::Errors().join('\n').toStdString();
    }
    EXPECT_TRUE(WaitForWarning("Unsupported data type: Byte"));
    EXPECT_TRUE(LogFiles::WaitForLine({"Write failed: OPC UA server refused the write", "code=2151350272"}));

    // A write that passes afterwards is the first the server saw.
    ASSERT_TRUE(driver->Publish("string", "after"));
    ASSERT_TRUE(server->WaitFor({{"written", "String"}}));
    for (const QJsonObject& line : server->LinesWith("written"))
        EXPECT_EQ(line.value("written"), "String");
}

TEST_F(ClientAgainstNodeOpcua, ServerThatIsDownIsRetriedWithBackOffUntilItListens)
{
    const auto driver = StartDriver();
    ASSERT_TRUE(WaitForError("plant: Failed to fetch endpoints (OPC UA endpoint request failed)", 3, 5000));
    EXPECT_FALSE(driver->statuses.contains("Connected"));
    EXPECT_TRUE(driver->statuses.contains("Disconnected"));
    EXPECT_TRUE(LogFiles::WaitForLine({"Failed to fetch endpoints", "code=2158755840"}));  // BadConnectionRejected

    const auto server = StartServer();
    EXPECT_TRUE(driver->WaitForStatus("Connected", 40000));
    EXPECT_TRUE(driver->WaitForValue("string", "hello"));
}

TEST_F(ClientAgainstNodeOpcua, ModeNamedInLowerCaseMatchesNoEndpointAndIsNotRetried)
{
    const auto server = StartServer();
    const auto driver = StartDriver({{"SecurityMode", "sign"}});
    EXPECT_TRUE(WaitForError("plant: No matching endpoint found (OPC UA endpoint selection failed)"));
    TestSupport::Spin(1000);
    EXPECT_EQ(LogCapture::CountErrorsContaining("No matching endpoint found"), 1);
    EXPECT_TRUE(driver->statuses.isEmpty());
}

TEST_F(ClientAgainstNodeOpcua, LostServerIsReconnectedAndTagsFollowAgain)
{
    auto server = StartServer();
    const auto driver = StartDriver();
    ASSERT_TRUE(driver->WaitForStatus("Connected"));
    server->Kill();
    ASSERT_TRUE(driver->WaitForStatus("Disconnected", 15000));
    server = StartServer();
    driver->statuses.clear();
    driver->values.clear();
    EXPECT_TRUE(driver->WaitForStatus("Connected", 40000));
    EXPECT_TRUE(driver->WaitForValue("int32", "-123456"));
}

}  // namespace

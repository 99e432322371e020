// The TCP socket driver against a server played by socat on loopback.
#include "driver_test_support.h"
#include "log_capture.h"
#include "socket_tcp_ip.h"

#include <gtest/gtest.h>

namespace {

class SocketTcpIpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::Clear();
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
    }

    void StartServer() { ASSERT_TRUE(StartTcpServer(server, port)); }

    ProtocolData Data(const QMap<QString, QString>& variables, int port_setting)
    {
        return JsonLineData("sock", {{"Ip", "127.0.0.1"}, {"Port", port_setting}}, variables);
    }

    quint16 port = 0;
    PeerProcess server;
};

TEST_F(SocketTcpIpTest, ReceivedLinesSetTagsAndBadLinesAreLogged)
{
    StartServer();
    // Only the low 16 bits of the port setting count.
    SocketTcpIp driver(Data({{"a", "t"}, {"b", "t"}, {"n", "num"}, {"f", "flag"}}, port + 65536), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    ASSERT_TRUE(probe.WaitForStatus("Connected"));

    server.Write("{\"t\":\"1\"}\r\n{\"t\":\"2\"}\r\n{\"t\":");
    ASSERT_TRUE(probe.WaitForValues(4));
    EXPECT_EQ(probe.values, (QStringList{"a=1", "b=1", "a=2", "b=2"}));
    server.Write("\"3\"}\n{\"num\":-4,\"flag\":false,\"x\":\"y\"}\n");
    ASSERT_TRUE(probe.WaitForValues(8));
    EXPECT_EQ(TagValue(driver, "a"), "3");
    EXPECT_EQ(TagValue(driver, "n"), "-4");
    EXPECT_EQ(TagValue(driver, "f"), "false");
    EXPECT_EQ(LogCapture::Errors(), QStringList());

    // Empty lines are not skipped here: they are invalid JSON like any other.
    server.Write("\n{oops\n[1]\n");
    ASSERT_TRUE(TestSupport::WaitUntil([] { return LogCapture::CountErrorsContaining("Expected JSON object") == 1; }));
    EXPECT_EQ(LogCapture::CountErrorsContaining("Invalid JSON received"), 2);
    EXPECT_EQ(LogCapture::CountWarningsContaining("Expected JSON object, got: [1]"), 1);

    // A server that never ends its line cannot grow memory past 1 MiB.
    server.Write(QByteArray(Protocols::LineFramer::kMaxLineBytes + 10, 'x'));
    ASSERT_TRUE(TestSupport::WaitUntil([] { return LogCapture::CountErrorsContaining("Received line too long") == 1; }));
    server.Write("xx\n{\"t\":\"after\"}\n");
    ASSERT_TRUE(probe.WaitForValues(10));
    EXPECT_EQ(TagValue(driver, "a"), "after");
    EXPECT_EQ(LogCapture::CountErrorsContaining("Invalid JSON received"), 2);
}

TEST_F(SocketTcpIpTest, WritesCompactObjectsWithoutTerminator)
{
    StartServer();
    SocketTcpIp driver(Data({{"lamp", "lamp"}}, port), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    ASSERT_TRUE(probe.WaitForStatus("Connected"));

    EXPECT_TRUE(driver.Publish("lamp", "on", "src::x").result());
    ASSERT_TRUE(server.WaitForOutput(R"({"lamp":"on"})"));
    // A value equal to the one the server reported is not written back.
    server.Write("{\"lamp\":\"off\"}\n");
    ASSERT_TRUE(probe.WaitForValues(1));
    server.ClearOutput();
    EXPECT_TRUE(driver.Publish("lamp", "off", "src::x").result());
    TestSupport::Spin(200);
    EXPECT_EQ(server.Output(), QByteArray());
    EXPECT_EQ(TagValue(driver, "lamp"), "off");
}

TEST_F(SocketTcpIpTest, RefusedAndLostConnectionsReportAndReconnect)
{
    SocketTcpIp driver(Data({{"a", "t"}}, port), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    ASSERT_TRUE(probe.WaitForStatus("Disconnected"));
    EXPECT_EQ(probe.userRequested, QList<bool>{false});
    EXPECT_GE(LogCapture::CountErrorsContaining("Socket error (Connection refused)"), 1);

    // The server comes up: the reconnect schedule finds it.
    StartServer();
    ASSERT_TRUE(probe.WaitForStatus("Connected"));

    // The server goes away and comes back.
    const int disconnects = probe.statuses.count("Disconnected");
    server.Stop();
    ASSERT_TRUE(probe.WaitForStatus("Disconnected", disconnects + 1));
    EXPECT_EQ(probe.userRequested.last(), false);
    StartServer();
    ASSERT_TRUE(probe.WaitForStatus("Connected", 2, 10000));
    server.Write("{\"t\":\"back\"}\n");
    ASSERT_TRUE(probe.WaitForValues(1));

    // A user's disconnect closes gracefully and is not retried.
    driver.Disconnect();
    ASSERT_TRUE(probe.WaitForStatus("Disconnected", disconnects + 2));
    EXPECT_EQ(probe.userRequested.last(), true);
}

TEST_F(SocketTcpIpTest, UserDisconnectDuringRetriesStopsThem)
{
    SocketTcpIp driver(Data({{"a", "t"}}, port), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    ASSERT_TRUE(probe.WaitForStatus("Disconnected"));
    driver.Disconnect();
    EXPECT_EQ(probe.statuses.size(), 2);
    EXPECT_EQ(probe.userRequested.last(), true);

    StartServer();
    TestSupport::Spin(600);
    EXPECT_FALSE(probe.statuses.contains("Connected"));

    // The next connect and the next real loss behave as usual.
    driver.Connect();
    ASSERT_TRUE(probe.WaitForStatus("Connected"));
    server.Stop();
    ASSERT_TRUE(probe.WaitForStatus("Disconnected", 3));
    EXPECT_EQ(probe.userRequested.last(), false);
    driver.Disconnect();
}

}  // namespace

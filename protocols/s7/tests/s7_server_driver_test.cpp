// The S7 Server through kv_harness, read and written by node-snap7's client and nodes7; and a link
// from an S7 Server tag to an S7 Client tag polling node-snap7's server.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "loopback_peer.h"
#include "s7_driver_harness.h"

namespace {

using namespace s7test;

class S7ServerDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
        port = FreePort();
    }

    QJsonObject Settings(int areaSize = 1024) const
    {
        return {{"Ip", "127.0.0.1"}, {"Port", port}, {"AreaSize", areaSize}};
    }

    static QList<TagSpec> PanelTags()
    {
        QJsonObject name = Tag("DB", 1, 100, "STRING");
        name.insert("Length", 10);
        return {{"total", Tag("DB", 1, 2000, "DINT")}, {"flags", Tag("M", 0, 10, "BYTE")},
                {"level", Tag("DB", 1, 0, "REAL")},    {"name", name},
                {"T1", Tag("DB", 1, 200, "INT", true)}};
    }

    bool StartPanel()
    {
        return harness.Start(Configuration({{"Panel", Protocol("S7 Server", Settings(), PanelTags())}})) &&
               harness.WaitForEvent(Status("Panel", "Connected"));
    }

    QJsonArray Client(const QStringList& ops)
    {
        return RunNodeJson("snap7_client_ops.js", std::to_string(port) + " " + ops.join(' ').toStdString()).array();
    }

    std::uint16_t port = 0;
    HarnessProcess harness;
};

TEST_F(S7ServerDriver, LaysOutMemoryAndAnnouncesClientWritesOnce)
{
    ASSERT_TRUE(StartPanel());
    const QJsonArray plan = Client({"read:DB:1:2000:4", "read:DB:1:2001:4", "read:DB:2:0:1", "read:M:0:1023:1",
                                    "read:M:0:1024:1", "read:I:0:1023:1", "read:Q:0:1024:1", "read:DB:1:100:2",
                                    "read:C:0:511:1"});
    EXPECT_EQ(plan, QJsonArray({"00000000", "refused", "refused", "00", "refused", "00", "refused", "0a00", "0000"}));

    EXPECT_EQ(Client({"write:DB:1:2000:00000100"}), QJsonArray({true}));
    EXPECT_TRUE(harness.WaitForEvent(Value("Panel", "total", "256")));
    // The same bytes again, then a change elsewhere as a marker: "256" is not announced twice.
    EXPECT_EQ(Client({"write:DB:1:2000:00000100", "write:M:0:10:05"}), QJsonArray({true, true}));
    EXPECT_TRUE(harness.WaitForEvent(Value("Panel", "flags", "5")));
    EXPECT_EQ(CountEvents(harness, Value("Panel", "total", "256")), 1);

    // nodes7 writes the low half of the REAL 1.5: the tag is decoded again from memory.
    EXPECT_EQ(Client({"write:DB:1:0:3fc00000"}), QJsonArray({true}));
    EXPECT_TRUE(harness.WaitForEvent(Value("Panel", "level", "1.5")));
    const QJsonObject written = RunNodeJson("nodes7_write.js", std::to_string(port) + " DB1,WORD2=1").object();
    EXPECT_EQ(written, QJsonObject({{"writeError", false}}));
    EXPECT_TRUE(harness.WaitForEvent(Value("Panel", "level", "1.5000001")))
        << QJsonDocument(Client({"read:DB:1:0:4"})).toJson().toStdString();
}

TEST_F(S7ServerDriver, LinkValuesLandInMemoryWithoutBeingAnnounced)
{
    ASSERT_TRUE(StartPanel());
    harness.Send("publish Panel name abc");
    harness.Send("publish Panel T1 70000");
    harness.Send("publish Panel flags 9");  // a ReadOnly tag still takes values from links
    harness.Send("publish Panel level 3.40282347e+38");
    EXPECT_TRUE(harness.WaitForEvent(
        Error("Panel", "Failed to encode S7 tag (T1: Value '70000' is outside the 16-bit signed range)")));
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return Client({"read:M:0:10:1"}) == QJsonArray({"09"}); }));
    EXPECT_EQ(Client({"read:DB:1:100:12", "read:DB:1:200:2", "read:DB:1:0:4"}),
              QJsonArray({"0a0361626300000000000000", "0000", "7f7fffff"}));

    // An outside write as a marker: once it is announced, anything the link writes would have been too.
    EXPECT_EQ(Client({"write:DB:1:2000:00000001"}), QJsonArray({true}));
    EXPECT_TRUE(harness.WaitForEvent(Value("Panel", "total", "1")));
    for (const char* tag : {"name", "T1", "flags", "level"})
        EXPECT_EQ(CountEvents(harness, {{"event", "value"}, {"protocol", "Panel"}, {"tag", tag}}), 0) << tag;
}

TEST_F(S7ServerDriver, RefusesMemoryBeyondTheLimitOnceWithoutRetrying)
{
    QList<TagSpec> tags;
    for (int db = 1; db <= 1024; ++db)
        tags.append({QStringLiteral("b%1").arg(db), Tag("DB", db, 0, "BYTE")});
    ASSERT_TRUE(harness.Start(Configuration({{"Huge", Protocol("S7 Server", Settings(65536), tags)}})));
    const QString limit = "S7 server memory limit exceeded (The areas need more than 64 MiB; lower the area size "
                          "or the number of data blocks)";
    EXPECT_TRUE(harness.WaitForEvent(Error("Huge", limit)));
    TestSupport::Spin(1500);
    Pump(harness);
    EXPECT_EQ(CountEvents(harness, Error("Huge", limit)), 1);
    EXPECT_EQ(CountEvents(harness, Status("Huge", "Connected")), 0);
    std::string output;
    EXPECT_NE(RunShell(NodeCommand("snap7_client_ops.js", std::to_string(port) + " read:M:0:0:1"), &output), 0);
}

TEST_F(S7ServerDriver, ATakenPortIsRetriedWithBackOff)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(harness.Start(Configuration({{"Panel", Protocol("S7 Server", Settings(), PanelTags())}})));
    const QString failed = QStringLiteral("Failed to start S7 server on 127.0.0.1:%1 (").arg(port);
    EXPECT_TRUE(WaitForErrors(harness, "Panel", failed, 3));
    squatter.close();
    EXPECT_TRUE(harness.WaitForEvent(Status("Panel", "Connected"), 15000));
    EXPECT_EQ(Client({"read:DB:1:2000:4"}), QJsonArray({"00000000"}));
}

TEST(S7Link, AServerTagWrittenByAClientReachesThePlcThroughTheS7Client)
{
    ASSERT_EQ(MissingNpmPeers(), "");
    const std::uint16_t plcPort = FreePort();
    PeerProcess plc("snap7_plc.js", std::to_string(plcPort));
    ASSERT_TRUE(plc.started()) << plc.log();
    const std::uint16_t panelPort = FreePort();
    const QJsonObject panel = Protocol("S7 Server", {{"Ip", "127.0.0.1"}, {"Port", panelPort}},
                                       {{"setpoint", Tag("DB", 1, 0, "REAL"), {Link("Plc", "target")}}});
    const QJsonObject client = Protocol("S7 Client", {{"Ip", "127.0.0.1"}, {"Port", plcPort}, {"PollingTime", 50}},
                                        {{"target", Tag("DB", 1, 12, "REAL", true)}});
    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(Configuration({{"Panel", panel}, {"Plc", client}})));
    ASSERT_TRUE(harness.WaitForEvent(Status("Panel", "Connected")));
    ASSERT_TRUE(harness.WaitForEvent(Status("Plc", "Connected")));
    ASSERT_TRUE(harness.WaitForEvent(Value("Plc", "target", "0")));

    // The largest REAL, as an outside client writes it, arrives whole at the PLC.
    const QJsonArray written =
        RunNodeJson("snap7_client_ops.js", std::to_string(panelPort) + " write:DB:1:0:7f7fffff").array();
    EXPECT_EQ(written, QJsonArray({true}));
    EXPECT_TRUE(harness.WaitForEvent(Value("Panel", "setpoint", "3.40282347e+38")));
    EXPECT_TRUE(harness.WaitForEvent(Value("Plc", "target", "3.40282347e+38")));
    EXPECT_EQ(plc.Command("get DB 1 12 4"), "7f7fffff");
    EXPECT_EQ(CountErrors(harness, "Plc", ""), 0);
}

} // namespace

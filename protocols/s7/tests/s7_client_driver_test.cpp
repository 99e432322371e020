// The S7 Client through kv_harness against node-snap7's server as the PLC.
#include <gtest/gtest.h>

#include <csignal>

#include "loopback_peer.h"
#include "s7_driver_harness.h"

namespace {

using namespace s7test;

class S7ClientDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
        port = FreePort();
        plc = std::make_unique<PeerProcess>("snap7_plc.js", std::to_string(port));
        ASSERT_TRUE(plc->started()) << plc->log();
    }

    QJsonObject Settings(int timeoutMs = 1000) const
    {
        return {{"Ip", "127.0.0.1"}, {"Port", port}, {"PollingTime", 50}, {"RequestTimeout", timeoutMs}};
    }

    // Tags over three DB1 blocks, DB2, a missing DB9, flags and a timer.
    static QList<TagSpec> PlantTags()
    {
        QJsonObject text = Tag("DB", 2, 0, "STRING", true);
        text.insert("Length", 10);
        QJsonObject flag = Tag("M", 0, 0, "BOOL", true);
        flag.insert("Bit", 3);
        return {{"real0", Tag("DB", 1, 0, "REAL", true)}, {"int4", Tag("DB", 1, 4, "INT", true)},
                {"byte38", Tag("DB", 1, 38, "BYTE")},     {"word80", Tag("DB", 1, 80, "WORD")},
                {"text", text},                             {"gone_a", Tag("DB", 9, 0, "DINT", true)},
                {"gone_b", Tag("DB", 9, 4, "INT")},         {"flag", flag},
                {"timer0", Tag("T", 0, 0, "WORD")},         {"wide", Tag("M", 0, 8, "LREAL")}};
    }

    bool StartPlant(int timeoutMs = 1000)
    {
        return harness.Start(Configuration({{"Plc", Protocol("S7 Client", Settings(timeoutMs), PlantTags())}})) &&
               harness.WaitForEvent(Status("Plc", "Connected"));
    }

    // Waits until a value set on the PLC now has been read, so every earlier poll was handled.
    bool Settle(int marker)
    {
        plc->Command("set DB 1 80 " + QString::number(marker, 16).rightJustified(4, '0').toStdString());
        return harness.WaitForEvent(Value("Plc", "word80", QString::number(marker)));
    }

    std::uint16_t port = 0;
    std::unique_ptr<PeerProcess> plc;
    HarnessProcess harness;
};

TEST_F(S7ClientDriver, ReadsEachBlockOnceAPollAndPublishesChangedValues)
{
    ASSERT_TRUE(StartPlant());
    EXPECT_TRUE(harness.WaitForEvent(
        Error("Plc", "S7 tag ignored (Tag 'wide': unsupported data type 'LREAL')")));
    plc->Command("set DB 1 0 3fc00000fffe");
    plc->Command("set DB 1 38 2a");
    plc->Command("set DB 2 0 0a026869");
    plc->Command("set M 0 0 08");
    plc->Command("set T 0 0 0123");
    EXPECT_TRUE(harness.WaitForEvent(Value("Plc", "real0", "1.5")));
    EXPECT_TRUE(harness.WaitForEvent(Value("Plc", "int4", "-2")));
    EXPECT_TRUE(harness.WaitForEvent(Value("Plc", "byte38", "42")));
    EXPECT_TRUE(harness.WaitForEvent(Value("Plc", "text", "hi")));
    EXPECT_TRUE(harness.WaitForEvent(Value("Plc", "flag", "1")));
    EXPECT_TRUE(harness.WaitForEvent(Value("Plc", "timer0", "291")));

    // The merged DB9 block is rejected silently and split; each tag's own block is then reported once.
    const QString rejected = "The PLC rejected the read of %1; its tags are not updated";
    ASSERT_TRUE(Settle(1));
    plc->Command("reads");
    for (int marker = 2; marker < 6; ++marker)
        ASSERT_TRUE(Settle(marker));
    EXPECT_EQ(CountErrors(harness, "Plc", rejected.arg("DB9 0-3") + " ("), 1);
    EXPECT_EQ(CountErrors(harness, "Plc", rejected.arg("DB9 4-5") + " ("), 1);
    EXPECT_EQ(CountErrors(harness, "Plc", rejected.arg("DB9 0-5")), 0);
    EXPECT_EQ(CountEvents(harness, Value("Plc", "real0", "1.5")), 1);

    // One read request per block and poll: [area code, data block, start, size] from the PLC's log.
    const QJsonArray reads = QJsonDocument::fromJson(QByteArray::fromStdString(plc->Command("reads"))).array();
    QMap<QString, int> perBlock;
    for (const QJsonValue& read : reads) {
        const QJsonArray r = read.toArray();
        if (r[0].toInt() != 29)  // timers are logged in the peer's own units
            perBlock[QStringLiteral("%1/%2/%3+%4").arg(r[0].toInt()).arg(r[1].toInt()).arg(r[2].toInt()).arg(r[3].toInt())]++;
    }
    const QStringList planned = {"131/0/0+1", "132/1/0+39", "132/1/80+2", "132/2/0+12", "132/9/0+0"};
    EXPECT_EQ(QStringList(perBlock.keys()), planned) << QJsonDocument(reads).toJson().toStdString();
    const int polls = perBlock.value("132/1/0+39");
    EXPECT_GE(polls, 3);
    for (const QString& block : planned.mid(0, 4))
        EXPECT_LE(std::abs(perBlock.value(block) - polls), 1) << block.toStdString();
    EXPECT_LE(std::abs(perBlock.value("132/9/0+0") - 2 * polls), 2);  // the two DB9 tags, each alone
}

TEST_F(S7ClientDriver, WritesCanonicalTextsAndPutsRejectedValuesBack)
{
    ASSERT_TRUE(StartPlant());
    plc->Command("set DB 2 0 03026869");  // the PLC's STRING holds at most 3 characters
    plc->Command("set M 0 0 08");
    ASSERT_TRUE(harness.WaitForEvent(Value("Plc", "text", "hi")));
    ASSERT_TRUE(harness.WaitForEvent(Value("Plc", "flag", "1")));

    harness.Send("publish Plc real0 1.50");
    EXPECT_TRUE(harness.WaitForEvent(Value("Plc", "real0", "1.5")));
    EXPECT_EQ(plc->Command("get DB 1 0 4"), "3fc00000");

    // "true" is written again, but its canonical text equals the value: nothing is announced.
    const int zeros = CountEvents(harness, Value("Plc", "flag", "0"));  // a first read may have seen 0
    harness.Send("publish Plc flag true");
    harness.Send("publish Plc flag 0");
    EXPECT_TRUE(WaitForEvents(harness, Value("Plc", "flag", "0"), zeros + 1));
    EXPECT_EQ(plc->Command("get M 0 0 1"), "00");

    harness.Send("publish Plc byte38 7");
    harness.Send("publish Plc int4 abc");
    harness.Send("publish Plc gone_a 5");
    harness.Send("publish Plc text hello");
    EXPECT_TRUE(harness.WaitForEvent(Error("Plc", "Publish refused by tag byte38")));
    EXPECT_TRUE(harness.WaitForEvent(
        Error("Plc", "Failed to encode S7 tag (int4: Value 'abc' is outside the 16-bit signed range)")));
    EXPECT_TRUE(WaitForErrors(harness, "Plc", "The PLC rejected the write to tag gone_a ("));
    EXPECT_TRUE(WaitForErrors(harness, "Plc", "The PLC rejected the write to tag text ("));
    EXPECT_EQ(plc->Command("get DB 2 0 4"), "03026869");

    // The rejected text went back to "hi", so reading "hi" again announces nothing.
    ASSERT_TRUE(Settle(1));
    ASSERT_TRUE(Settle(2));
    EXPECT_EQ(CountEvents(harness, Value("Plc", "text", "hi")), 1);
    EXPECT_EQ(CountEvents(harness, Value("Plc", "text", "hello")), 0);
    EXPECT_EQ(CountEvents(harness, Value("Plc", "flag", "1")), 1);
    EXPECT_EQ(CountEvents(harness, Value("Plc", "gone_a", "5")), 0);
}

TEST_F(S7ClientDriver, AStalledPlcSkipsTicksCapsWritesAndDropsThemOnRelease)
{
    ASSERT_TRUE(StartPlant(1500));
    plc->Command("set DB 1 4 0007");
    ASSERT_TRUE(harness.WaitForEvent(Value("Plc", "int4", "7")));

    // A short stall: the ticks meanwhile are skipped, so no burst of queued polls follows it.
    ASSERT_TRUE(Settle(1));
    plc->Command("reads");
    plc->Signal(SIGSTOP);
    TestSupport::Spin(600);
    plc->Signal(SIGCONT);
    ASSERT_TRUE(Settle(2));
    int burst = 0;
    for (const QJsonValue& read : QJsonDocument::fromJson(QByteArray::fromStdString(plc->Command("reads"))).array())
        burst += read.toArray() == QJsonArray({132, 1, 0, 39});
    EXPECT_LE(burst, 4);

    // A longer one: 1,024 writes wait, the rest are dropped; the lost link drops the waiting ones
    // and the tag shows the PLC's value again.
    plc->Signal(SIGSTOP);
    QByteArray publishes;
    for (int value = 1000; value < 2030; ++value)
        publishes += "publish Plc int4 " + QByteArray::number(value) + "\n";
    harness.Send(publishes.chopped(1));
    const QJsonObject dropped = Error("Plc", "The PLC is not keeping up with writes; value dropped (int4)");
    EXPECT_TRUE(harness.WaitForEvent(Error("Plc", "S7 writes dropped when the connection was released (int4)"),
                                     15000));
    EXPECT_EQ(CountEvents(harness, dropped), 6);
    plc->Signal(SIGCONT);
    EXPECT_TRUE(WaitForEvents(harness, Status("Plc", "Connected"), 2, 15000));
    // The write in flight when the PLC froze may still have reached it; nothing else did, and the tag
    // follows what the PLC holds without announcing the 7 it showed before.
    ASSERT_TRUE(Settle(3));
    const std::string held = plc->Command("get DB 1 4 2");
    EXPECT_TRUE(held == "0007" || held == "03e8") << held;
    EXPECT_EQ(CountEvents(harness, Value("Plc", "int4", "7")), 1);
    EXPECT_EQ(CountEvents(harness, Value("Plc", "int4", "1000")), held == "03e8" ? 1 : 0);
}

TEST_F(S7ClientDriver, ReconnectsWhenThePlcComesBack)
{
    ASSERT_TRUE(StartPlant());
    ASSERT_TRUE(Settle(1));
    plc->Kill();
    EXPECT_TRUE(harness.WaitForEvent(Status("Plc", "Disconnected")));
    EXPECT_TRUE(WaitForErrors(harness, "Plc", "Lost the connection to the S7 PLC while reading ("));
    plc = std::make_unique<PeerProcess>("snap7_plc.js", std::to_string(port));
    ASSERT_TRUE(plc->started()) << plc->log();
    EXPECT_TRUE(WaitForEvents(harness, Status("Plc", "Connected"), 2, 15000));
    EXPECT_TRUE(Settle(2));
}

TEST_F(S7ClientDriver, BadSettingsAreReportedAndATaglessClientNeverReads)
{
    QJsonObject noIp = Settings();
    noIp.remove("Ip");
    ASSERT_TRUE(harness.Start(Configuration({{"NoIp", Protocol("S7 Client", noIp, {})},
                                              {"Empty", Protocol("S7 Client", Settings(), {{"wide", Tag("M", 0, 0, "LREAL")}})}})));
    EXPECT_TRUE(harness.WaitForEvent(Error("NoIp", "Invalid S7 configuration (Ip must be an IPv4 address)")));
    EXPECT_TRUE(harness.WaitForEvent(Status("Empty", "Connected")));
    TestSupport::Spin(300);
    EXPECT_EQ(plc->Command("reads"), "[]");
    EXPECT_EQ(CountEvents(harness, Status("NoIp", "Connected")), 0);
}

} // namespace

// The simulated PLC against two independent S7 clients from npm: node-snap7's S7Client and the
// plain JavaScript nodes7 (multi-item reads, bit writes).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

#include "loopback_peer.h"
#include "npm_peer.h"
#include "s7_plc_simulator.h"

namespace {

using Area = S7ValueCodec::Area;

QByteArray Pattern(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>((i * 5 + seed) & 0xFF));
    return bytes;
}

class SimulatorPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
        const struct {
            Area area;
            int db;
            int size;
        } areas[] = {{Area::DB, 1, 2048}, {Area::I, 0, 16}, {Area::Q, 0, 16}, {Area::M, 0, 16}, {Area::T, 0, 16},
                     {Area::C, 0, 16}};
        int seed = 1;
        for (const auto& a : areas) {
            ASSERT_TRUE(plc.AddArea(a.area, a.db, a.size));
            plc.Edit(a.area, a.db, [&](QByteArray* bytes) {
                *bytes = Pattern(a.size, seed);
                return true;
            });
            seed += 10;
        }
        port = s7test::FreePort();
        QString error;
        ASSERT_TRUE(plc.Start("127.0.0.1", port, &error)) << error.toStdString();
    }

    QJsonObject RunCheck(const std::string& script)
    {
        std::string output;
        const int status = s7test::RunShell(s7test::NodeCommand(script, std::to_string(port)), &output);
        EXPECT_EQ(status, 0) << output;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(output));
        EXPECT_TRUE(document.isObject()) << output;
        return document.object();
    }

    std::atomic<int> notices{0};
    S7PlcSimulator plc{[this] { ++notices; }};
    std::uint16_t port = 0;
};

QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

TEST_F(SimulatorPeer, Snap7ClientReadsAndWritesEveryArea)
{
    const QByteArray db = plc.Memory(Area::DB, 1);
    const QByteArray flags = plc.Memory(Area::M, 0);
    const QByteArray timers = plc.Memory(Area::T, 0);
    const QByteArray counters = plc.Memory(Area::C, 0);
    const QJsonObject result = RunCheck("snap7_client_check.js");
    EXPECT_EQ(result["pdu"].toInt(), 480);
    EXPECT_EQ(result["db"].toString(), Hex(db.left(16)));
    EXPECT_EQ(result["inputs"].toString(), Hex(Pattern(4, 11)));
    EXPECT_EQ(result["outputs"].toString(), Hex(Pattern(4, 21)));
    EXPECT_EQ(result["flags"].toString(), Hex(flags.left(4)));
    EXPECT_EQ(result["timers"].toString(), Hex(timers.mid(2, 4)));  // timer 1: bytes 2 to 5
    EXPECT_EQ(result["counters"].toString(), Hex(counters.left(4)));
    // DB1 byte 2 is 0x0B: bit 1 set, bit 2 clear; a bit read answers 1 or 0.
    EXPECT_EQ(result["bitSet"].toString(), "01");
    EXPECT_EQ(result["bitClear"].toString(), "00");
    EXPECT_EQ(result["missing"].toString(), "refused");
    EXPECT_EQ(result["beyond"].toString(), "refused");
    EXPECT_EQ(result["afterRefusal"].toString(), Hex(db.mid(1, 1)));
    EXPECT_EQ(result["big"].toString(), Hex(db.mid(500, 1000)));  // split into PDUs by the peer
    EXPECT_EQ(result["multi"].toArray(),
              QJsonArray({Hex(db.mid(4, 3)), Hex(flags.mid(1, 2)), QStringLiteral("refused")}));
    for (const QJsonValue& written : result["writes"].toArray())
        EXPECT_TRUE(written.toBool());

    EXPECT_EQ(plc.Memory(Area::DB, 1).mid(10, 4), QByteArray::fromHex("01020304"));
    EXPECT_EQ(plc.Memory(Area::DB, 1).mid(20, 2), QByteArray::fromHex("0506"));
    EXPECT_EQ(plc.Memory(Area::DB, 1)[30], static_cast<char>(db[30] | 0x08));
    EXPECT_EQ(plc.Memory(Area::M, 0)[0], static_cast<char>(0xAA));
    EXPECT_EQ(plc.Memory(Area::Q, 0).mid(2, 2), QByteArray::fromHex("beef"));
    EXPECT_EQ(plc.Memory(Area::I, 0)[3], 0x42);
    EXPECT_EQ(plc.Memory(Area::T, 0).mid(2, 2), QByteArray::fromHex("1234"));
    EXPECT_EQ(plc.Memory(Area::C, 0).mid(4, 2), QByteArray::fromHex("0009"));

    EXPECT_EQ(notices, 1);
    QMap<int, std::pair<int, int>> ranges;
    for (const S7PlcSimulator::WrittenRange& range : plc.TakeClientWrites())
        ranges.insert(static_cast<int>(range.area), {range.start, range.length});
    EXPECT_EQ(ranges.value(static_cast<int>(Area::DB)), std::make_pair(10, 21));
    EXPECT_EQ(ranges.value(static_cast<int>(Area::M)), std::make_pair(0, 1));
    EXPECT_EQ(ranges.value(static_cast<int>(Area::Q)), std::make_pair(2, 2));
    EXPECT_EQ(ranges.value(static_cast<int>(Area::I)), std::make_pair(3, 1));
    EXPECT_EQ(ranges.value(static_cast<int>(Area::T)), std::make_pair(2, 2));
    EXPECT_EQ(ranges.value(static_cast<int>(Area::C)), std::make_pair(4, 2));
    EXPECT_EQ(ranges.size(), 6);
}

TEST_F(SimulatorPeer, Nodes7ReadsManyItemsAndWritesBits)
{
    const QByteArray db = plc.Memory(Area::DB, 1);
    const QJsonObject result = RunCheck("nodes7_check.js");
    EXPECT_FALSE(result["readError"].toBool());
    EXPECT_FALSE(result["writeError"].toBool());
    const QJsonObject values = result["values"].toObject();
    QJsonArray first_four;
    for (int i = 0; i < 4; ++i)
        first_four.append(static_cast<std::uint8_t>(db[i]));
    EXPECT_EQ(values["DB1,BYTE0.4"].toArray(), first_four);
    EXPECT_EQ(values["DB1,INT4"].toInt(),
              static_cast<std::int16_t>(static_cast<std::uint8_t>(db[4]) << 8 | static_cast<std::uint8_t>(db[5])));
    EXPECT_EQ(values["MB1"].toInt(), static_cast<std::uint8_t>(plc.Memory(Area::M, 0)[1]));
    EXPECT_EQ(values["DB1,X2.1"].toBool(), true);
    EXPECT_EQ(values["DB1,X2.2"].toBool(), false);
    EXPECT_EQ(values["IB0"].toInt(), static_cast<std::uint8_t>(plc.Memory(Area::I, 0)[0]));
    EXPECT_EQ(values["QB1"].toInt(), static_cast<std::uint8_t>(plc.Memory(Area::Q, 0)[1]));
    EXPECT_TRUE(values["DB1,REAL8"].isDouble());

    const QByteArray after = plc.Memory(Area::DB, 1);
    EXPECT_EQ(after[40], static_cast<char>(db[40] | 0x20));
    EXPECT_EQ(after.mid(42, 2), QByteArray::fromHex("fffe"));
    EXPECT_EQ(plc.Memory(Area::M, 0)[3] & 0x01, 1);
    EXPECT_EQ(notices, 1);
    int db_ranges = 0;
    for (const S7PlcSimulator::WrittenRange& range : plc.TakeClientWrites()) {
        if (range.area == Area::DB) {
            ++db_ranges;
            EXPECT_EQ(range.start, 40);
            EXPECT_EQ(range.length, 4);
        }
    }
    EXPECT_EQ(db_ranges, 1);
}

} // namespace

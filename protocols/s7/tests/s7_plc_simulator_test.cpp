// The simulated PLC's memory, refusals and written ranges, served to clients over the wire.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

#include "loopback_peer.h"
#include "s7_client.h"
#include "s7_pdu.h"
#include "s7_plc_simulator.h"
#include "s7_result.h"

namespace {

using Area = S7ValueCodec::Area;

struct Simulator {
    std::atomic<int> notices{0};
    S7PlcSimulator plc{[this] { ++notices; }};
};

TEST(S7PlcSimulator, AreasGrowWithinTheTotalLimit)
{
    Simulator sim;
    EXPECT_TRUE(sim.plc.AddArea(Area::DB, 5, 1024));
    EXPECT_TRUE(sim.plc.AddArea(Area::DB, 5, 100));
    EXPECT_EQ(sim.plc.Memory(Area::DB, 5).size(), 1024);
    EXPECT_TRUE(sim.plc.AddArea(Area::DB, 5, 2048));
    EXPECT_EQ(sim.plc.Memory(Area::DB, 5).size(), 2048);
    EXPECT_TRUE(sim.plc.Memory(Area::DB, 6).isEmpty());
    // M has one memory whatever block number is given.
    EXPECT_TRUE(sim.plc.AddArea(Area::M, 7, 10));
    EXPECT_TRUE(sim.plc.AddArea(Area::M, 0, 10));
    EXPECT_EQ(S7PlcSimulator::Key(Area::M, 7), S7PlcSimulator::Key(Area::M, 0));
    EXPECT_EQ(S7PlcSimulator::Key(Area::DB, 0x12345), 0x842345U);
    EXPECT_EQ(S7PlcSimulator::Key(Area::T, 3), 0x1D0000U);

    // 2048 + 10 bytes are taken: fill to 100 bytes below the limit, then 100 more fit and 101 do not.
    const int rest = static_cast<int>(S7PlcSimulator::kMaxTotalBytes - 2048 - 10 - 100);
    EXPECT_TRUE(sim.plc.AddArea(Area::DB, 1, rest));
    EXPECT_FALSE(sim.plc.AddArea(Area::DB, 2, 101));
    EXPECT_TRUE(sim.plc.Memory(Area::DB, 2).isEmpty());
    EXPECT_TRUE(sim.plc.AddArea(Area::DB, 2, 100));
    EXPECT_FALSE(sim.plc.AddArea(Area::I, 0, 1));
    EXPECT_TRUE(sim.plc.AddArea(Area::DB, 5, 10));  // no growth needed
}

TEST(S7PlcSimulator, ServesAndRefusesItems)
{
    Simulator sim;
    sim.plc.AddArea(Area::DB, 5, 64);
    sim.plc.AddArea(Area::T, 0, 32);
    ASSERT_TRUE(sim.plc.Edit(Area::T, 9, [](QByteArray* bytes) {
        (*bytes)[10] = 0x12;
        (*bytes)[11] = 0x34;
        return true;
    }));
    EXPECT_FALSE(sim.plc.Edit(Area::DB, 6, [](QByteArray*) { return true; }));

    std::uint8_t data[8] = {};
    EXPECT_EQ(sim.plc.ServeRequest(false, 0x1D, 0, 5, 1, 0x1D, data), 0);  // timer 5 is bytes 10 and 11
    EXPECT_EQ(data[0], 0x12);
    EXPECT_EQ(data[1], 0x34);

    const struct {
        int area;
        int db;
        int start;
        int size;
        int wordLength;
        void* data;
    } refused[] = {
        {0x84, 5, 60, 5, 0x02, data},  // beyond the end
        {0x84, 5, 61, 1, 0x06, data},  // a double word at 61 ends beyond 64
        {0x84, 6, 0, 1, 0x02, data},   // missing block
        {0x84, 5, 0, 1, 0x09, data},   // unknown word length
        {0x84, 5, 0, 1, 30, data},
        {0x84, 5, 0, 1, 0x02, nullptr},
        {0x85, 5, 0, 1, 0x02, data},  // unknown area
        {0x83, 0, 0, 1, 0x02, data},  // M never added
        {0x84, 5, 0, 0, 0x02, data},
        {0x84, 5, -1, 1, 0x02, data},
        {0x1D, 0, 16, 1, 0x1D, data},  // timer 16 is bytes 32 and 33
    };
    for (const auto& r : refused)
        EXPECT_EQ(sim.plc.ServeRequest(false, r.area, r.db, r.start, r.size, r.wordLength, r.data), 1) << r.start;
    EXPECT_EQ(sim.plc.ServeRequest(true, 0x84, 5, 60, 5, 0x02, data), 1);
    EXPECT_TRUE(sim.plc.TakeClientWrites().isEmpty());
    EXPECT_EQ(sim.notices, 0);
}

TEST(S7PlcSimulator, WrittenRangesMergePerAreaWithOneNotice)
{
    Simulator sim;
    sim.plc.AddArea(Area::DB, 5, 64);
    sim.plc.AddArea(Area::M, 0, 16);
    std::uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_EQ(sim.plc.ServeRequest(true, 0x84, 5, 10, 4, 0x02, four), 0);
    EXPECT_EQ(sim.plc.ServeRequest(true, 0x84, 5, 20, 1, 0x04, four), 0);
    EXPECT_EQ(sim.plc.ServeRequest(true, 0x83, 0, 3, 1, 0x02, four), 0);
    EXPECT_EQ(sim.notices, 1);
    QList<S7PlcSimulator::WrittenRange> ranges = sim.plc.TakeClientWrites();
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0].area, Area::DB);
    EXPECT_EQ(ranges[0].dbNumber, 5);
    EXPECT_EQ(ranges[0].start, 10);
    EXPECT_EQ(ranges[0].length, 12);
    EXPECT_EQ(ranges[1].area, Area::M);
    EXPECT_EQ(ranges[1].dbNumber, 0);
    EXPECT_EQ(sim.plc.Memory(Area::DB, 5).mid(10, 4), QByteArray::fromHex("01020304"));

    // Bit address 83: bit 3 of byte 10 alone, recorded as byte 10.
    std::uint8_t on = 1;
    EXPECT_EQ(sim.plc.ServeRequest(true, 0x84, 5, 83, 1, 0x01, &on), 0);
    EXPECT_EQ(sim.notices, 2);
    EXPECT_EQ(sim.plc.Memory(Area::DB, 5).mid(10, 1), QByteArray::fromHex("09"));
    ranges = sim.plc.TakeClientWrites();
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0].start, 10);
    EXPECT_EQ(ranges[0].length, 1);
    // A bit read answers the addressed bit, 0 or 1, not its byte.
    std::uint8_t bit = 0xFF;
    EXPECT_EQ(sim.plc.ServeRequest(false, 0x84, 5, 83, 1, 0x01, &bit), 0);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(sim.plc.ServeRequest(false, 0x84, 5, 82, 1, 0x01, &bit), 0);
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(sim.plc.ServeRequest(false, 0x84, 5, 80, 1, 0x01, &bit), 0);
    EXPECT_EQ(bit, 1);
}

TEST(S7PlcSimulator, ServesAClientAndRefusesATakenPort)
{
    Simulator sim;
    sim.plc.AddArea(Area::DB, 1, 100);
    const std::uint16_t port = s7test::FreePort();
    QString error;
    ASSERT_TRUE(sim.plc.Start("127.0.0.1", port, &error)) << error.toStdString();

    s7wire::Client client;
    client.SetRemotePort(port);
    ASSERT_EQ(client.ConnectTo("127.0.0.1", 0, 2), s7wire::kOk);
    const std::uint8_t bytes[3] = {7, 8, 9};
    EXPECT_EQ(client.WriteArea(s7wire::kAreaDataBlock, 1, 97, 3, s7wire::kWordByte, bytes), s7wire::kOk);
    std::uint8_t back[3] = {};
    EXPECT_EQ(client.ReadArea(s7wire::kAreaDataBlock, 1, 97, 3, s7wire::kWordByte, back), s7wire::kOk);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 3), std::vector<std::uint8_t>(bytes, bytes + 3));
    EXPECT_EQ(client.ReadArea(s7wire::kAreaDataBlock, 1, 98, 3, s7wire::kWordByte, back),
              s7wire::kErrAddressOutOfRange);
    EXPECT_EQ(client.ReadArea(s7wire::kAreaDataBlock, 2, 0, 1, s7wire::kWordByte, back),
              s7wire::kErrAddressOutOfRange);
    EXPECT_TRUE(client.Connected());

    Simulator second;
    EXPECT_FALSE(second.plc.Start("127.0.0.1", port, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_LT(error.toLatin1().size(), 256);
    sim.plc.Stop();
    sim.plc.Stop();
    EXPECT_NE(client.ReadArea(s7wire::kAreaDataBlock, 1, 0, 1, s7wire::kWordByte, back), s7wire::kOk);
}

} // namespace

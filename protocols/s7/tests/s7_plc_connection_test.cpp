// S7PlcConnection against an independent S7 server (npm's node-snap7) started by the test.
#include <gtest/gtest.h>

#include "loopback_peer.h"
#include "npm_peer.h"
#include "s7_plc_connection.h"

namespace {

using Area = S7ValueCodec::Area;

// The areas the peer registers hold byte i = i × 7 + seed.
QByteArray Pattern(int from, int size, int seed)
{
    QByteArray bytes;
    for (int i = from; i < from + size; ++i)
        bytes.append(static_cast<char>((i * 7 + seed) & 0xFF));
    return bytes;
}

S7ValueCodec::TagLayout Tag(const QMap<QString, QVariant>& settings)
{
    ProtocolTag tag;
    tag.name = QStringLiteral("tag");
    tag.customData = settings;
    tag.customData.insert(QStringLiteral("Access"), QStringLiteral("ReadWrite"));
    S7ValueCodec::TagLayout layout;
    EXPECT_TRUE(S7ValueCodec::ResolveLayout(tag, &layout));
    return layout;
}

class S7PlcConnectionPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
        settings.ip = QStringLiteral("127.0.0.1");
        settings.port = s7test::FreePort();
        peer = std::make_unique<s7test::PeerProcess>("snap7_server.js", std::to_string(settings.port));
        ASSERT_TRUE(peer->started()) << peer->log();
        const S7PlcConnection::Status status = connection.Connect(settings);
        ASSERT_EQ(status.code, 0) << status.Text().toStdString();
    }

    QByteArray Read(Area area, int db, int start, int amount)
    {
        QByteArray bytes;
        const S7PlcConnection::Status status = connection.Read(area, db, start, amount, &bytes);
        EXPECT_EQ(status.code, 0) << status.Text().toStdString();
        return bytes;
    }

    // Encodes text for the layout and writes it.
    S7PlcConnection::Status Write(const S7ValueCodec::TagLayout& layout, const QString& text)
    {
        QByteArray encoded(layout.width, '\0');
        const int base = S7ValueCodec::BytePosition(layout);
        EXPECT_TRUE(S7ValueCodec::Encode(layout, text, &encoded, base));
        return connection.Write(layout, encoded);
    }

    S7Config::Settings settings;
    std::unique_ptr<s7test::PeerProcess> peer;
    S7PlcConnection connection;
};

TEST_F(S7PlcConnectionPeer, ReadsEveryAreaAndSplitsLargeReads)
{
    EXPECT_EQ(Read(Area::DB, 1, 5, 16), Pattern(5, 16, 3));
    EXPECT_EQ(Read(Area::I, 0, 0, 4), Pattern(0, 4, 11));
    EXPECT_EQ(Read(Area::Q, 0, 2, 4), Pattern(2, 4, 13));
    EXPECT_EQ(Read(Area::M, 0, 60, 4), Pattern(60, 4, 17));
    // Timers and counters travel by number, two bytes each. This peer keeps timer or counter n
    // at byte n / 2 of its area (its own client reads the same), so timer 1 amount 3 is bytes 0
    // to 5 there; the two-byte elements and the amount are what is checked here.
    EXPECT_EQ(Read(Area::T, 0, 1, 3), Pattern(0, 6, 19));
    EXPECT_EQ(Read(Area::C, 0, 4, 2), Pattern(2, 4, 23));
    EXPECT_EQ(Read(Area::DB, 1, 0, 4000), Pattern(0, 4000, 3));
    EXPECT_EQ(Read(Area::DB, 1, 96, 4000), Pattern(96, 4000, 3));
}

TEST_F(S7PlcConnectionPeer, RefusedReadKeepsTheLink)
{
    QByteArray bytes;
    const struct {
        Area area;
        int db;
        int start;
        int amount;
    } refused[] = {{Area::DB, 9, 0, 4}, {Area::DB, 1, 4090, 10}};
    for (const auto& r : refused) {
        const S7PlcConnection::Status status = connection.Read(r.area, r.db, r.start, r.amount, &bytes);
        EXPECT_NE(status.code, 0);
        EXPECT_FALSE(status.ConnectionLost()) << status.Text().toStdString();
        EXPECT_FALSE(status.Text().isEmpty());
        EXPECT_EQ(bytes, QByteArray(r.amount, '\0'));  // zero-filled at its size
    }
    EXPECT_EQ(Read(Area::DB, 1, 0, 2), Pattern(0, 2, 3));
}

TEST_F(S7PlcConnectionPeer, WritesEachKindOfTag)
{
    const auto word = Tag({{"Area", "DB"}, {"DbNumber", 1}, {"Offset", 100}, {"DataType", "INT"}});
    ASSERT_EQ(Write(word, "-2").code, 0);
    EXPECT_EQ(Read(Area::DB, 1, 99, 4), Pattern(99, 1, 3) + QByteArray::fromHex("fffe") + Pattern(102, 1, 3));
    const auto real = Tag({{"Area", "M"}, {"Offset", 8}, {"DataType", "REAL"}});
    ASSERT_EQ(Write(real, "1.5").code, 0);
    EXPECT_EQ(Read(Area::M, 0, 8, 4), QByteArray::fromHex("3fc00000"));
    const auto timer = Tag({{"Area", "T"}, {"Offset", 3}, {"DataType", "WORD"}});
    ASSERT_EQ(Write(timer, "4660").code, 0);
    EXPECT_EQ(Read(Area::T, 0, 3, 1), QByteArray::fromHex("1234"));
    const auto counter = Tag({{"Area", "C"}, {"Offset", 5}, {"DataType", "WORD"}});
    ASSERT_EQ(Write(counter, "9").code, 0);
    EXPECT_EQ(Read(Area::C, 0, 5, 1), QByteArray::fromHex("0009"));

    // A bit write changes that bit alone: bit address 8 × 10 + 3 = 83.
    const QByteArray before = Read(Area::Q, 0, 10, 1);
    const auto bit = Tag({{"Area", "Q"}, {"Offset", 10}, {"DataType", "BOOL"}, {"Bit", 3}});
    const bool was_set = (before[0] & 0x08) != 0;
    ASSERT_EQ(Write(bit, was_set ? "0" : "1").code, 0);
    EXPECT_EQ(Read(Area::Q, 0, 10, 1)[0], static_cast<char>(before[0] ^ 0x08));
}

TEST_F(S7PlcConnectionPeer, StringWritesKeepThePlcMaximumLength)
{
    // DB2 holds a STRING of at most 10 characters at offset 0; the tag allows 20.
    const auto text = Tag({{"Area", "DB"}, {"DbNumber", 2}, {"Offset", 0}, {"DataType", "STRING"}, {"Length", 20}});
    ASSERT_EQ(Write(text, "hello").code, 0);
    EXPECT_EQ(Read(Area::DB, 2, 0, 7), QByteArray::fromHex("0a0568656c6c6f"));
    const S7PlcConnection::Status too_long = Write(text, "twelve chars");
    EXPECT_EQ(too_long.code, 0xD00000);
    EXPECT_FALSE(too_long.ConnectionLost());
    EXPECT_EQ(Read(Area::DB, 2, 0, 7), QByteArray::fromHex("0a0568656c6c6f"));
    // A maximum-length byte of 0 lets the tag's own capacity decide, and stays 0.
    const auto open = Tag({{"Area", "DB"}, {"DbNumber", 2}, {"Offset", 20}, {"DataType", "STRING"}, {"Length", 20}});
    ASSERT_EQ(Write(open, "twelve chars").code, 0);
    EXPECT_EQ(Read(Area::DB, 2, 20, 14), QByteArray::fromHex("000c") + QByteArray("twelve chars"));
    // A STRING in a missing block: the maximum-length read is refused and nothing is written.
    const auto missing = Tag({{"Area", "DB"}, {"DbNumber", 3}, {"Offset", 0}, {"DataType", "STRING"}});
    const S7PlcConnection::Status refused = Write(missing, "x");
    EXPECT_NE(refused.code, 0);
    EXPECT_FALSE(refused.ConnectionLost());
}

TEST_F(S7PlcConnectionPeer, KilledPeerIsALostConnection)
{
    EXPECT_EQ(Read(Area::DB, 1, 0, 1), Pattern(0, 1, 3));
    peer->Kill();
    QByteArray bytes;
    const S7PlcConnection::Status status = connection.Read(Area::DB, 1, 0, 1, &bytes);
    EXPECT_TRUE(status.ConnectionLost()) << status.Text().toStdString();
    EXPECT_TRUE(connection.Read(Area::DB, 1, 0, 1, &bytes).ConnectionLost());
    // Nothing listens any more: connecting again fails with a link code.
    EXPECT_TRUE(connection.Connect(settings).ConnectionLost());
}

TEST(S7PlcConnectionStatus, LostOnlyForLowBits)
{
    const std::pair<std::int32_t, bool> cases[] = {
        {0, false}, {0x900000, false}, {0xD00000, false}, {1, true}, {0x10000, true}, {-1, true}};
    for (const auto& [code, lost] : cases)
        EXPECT_EQ(S7PlcConnection::Status{code}.ConnectionLost(), lost) << code;
    EXPECT_EQ(S7PlcConnection::Status{0xD00000}.Text(), "The text is longer than the PLC STRING's maximum length");
}

} // namespace

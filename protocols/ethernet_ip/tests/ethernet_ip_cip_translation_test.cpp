// Requests rewritten for configured assembly instances, byte for byte; the
// splitting of a TCP stream into whole messages; the port a ListIdentity
// reply announces.
#include "ethernet_ip_cip_translation.h"

#include <gtest/gtest.h>

namespace {

using namespace EthernetIpCipTranslation;

const AdapterInstances kConfigured{101, 102, 103};

QByteArray Hex(const QByteArray& text)
{
    return QByteArray::fromHex(text);
}

// A SendRRData request carrying cip in its unconnected data item.
QByteArray Request(const QByteArray& cip, quint16 command = 0x6F)
{
    const QByteArray items = Hex("00000000 0000 0200 0000 0000 b200") + QByteArray(1, char(cip.size() & 0xFF)) +
                             QByteArray(1, char(cip.size() >> 8)) + cip;
    QByteArray header(24, '\0');
    header[0] = char(command & 0xFF);
    header[1] = char(command >> 8);
    header[2] = char(items.size() & 0xFF);
    header[3] = char(items.size() >> 8);
    return header + items;
}

// A Forward_Open whose 35 bytes of parameters are followed by the connection path.
QByteArray ForwardOpen(const QByteArray& path)
{
    return Hex("54 02 20 06 24 01") + QByteArray(35, '\x0A') + QByteArray(1, char(path.size() / 2)) + path;
}

QByteArray Translated(const QByteArray& message, const AdapterInstances& instances = kConfigured)
{
    QByteArray copy = message;
    TranslateAdapterRequest(&copy, instances);
    return copy;
}

TEST(EthernetIpCipTranslationTest, ConfiguredInstancesReachTheFixedOnes)
{
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"0E 03 20 04 24 65 30 03", "0E 03 20 04 24 64 30 03"},  // Get_Attribute_Single input 101 -> 100
        {"0E 03 20 04 24 66 30 03", "0E 03 20 04 24 96 30 03"},  // output 102 -> 150
        {"01 02 20 04 24 67", "01 02 20 04 24 97"},              // Get_Attribute_All config 103 -> 151
        {"10 03 20 04 24 66 30 03 01 02", "10 03 20 04 24 96 30 03 01 02"},  // Set_Attribute_Single
        {"0E 03 20 04 24 64 30 03", "0E 03 20 04 24 FF 30 03"},  // the fixed numbers reach no instance
        {"0E 03 20 04 24 96 30 03", "0E 03 20 04 24 FF 30 03"},
        {"0E 03 20 04 24 97 30 03", "0E 03 20 04 24 FF 30 03"},
        {"0E 03 20 04 24 07 30 03", "0E 03 20 04 24 07 30 03"},  // other instances stay
        {"0E 04 20 04 25 00 65 00 30 03", "0E 04 20 04 25 00 64 00 30 03"},
        {"0E 04 20 04 25 00 64 00 30 03", "0E 04 20 04 25 00 FF FF 30 03"},
        {"0E 03 20 01 24 65 30 01", "0E 03 20 01 24 65 30 01"},  // Identity instance 101 is no assembly
        {"4C 03 20 04 24 65 30 03", "4C 03 20 04 24 65 30 03"},  // a service without a known path
        {"0E 00 20 04 24 65 30 03", "0E 00 20 04 24 65 30 03"},  // path size 0
        {"0E 05 20 04 24 65 30 03", "0E 05 20 04 24 65 30 03"},  // path beyond the item
        {"0E 03 20 04 21 00 24 65", "0E 03 20 04 21 00 24 65"},  // an unknown segment ends the path
    };
    for (const auto& entry : cases)
        EXPECT_EQ(Translated(Request(Hex(entry.before))).toHex(' '), Request(Hex(entry.after)).toHex(' '))
            << entry.before;
}

TEST(EthernetIpCipTranslationTest, ForwardOpenConnectionPointsAreMapped)
{
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"20 04 2C 66 2C 65", "20 04 2C 96 2C 64"},
        {"20 04 24 67 2C 66 2C 65", "20 04 24 97 2C 96 2C 64"},
        {"20 04 2D 00 66 00", "20 04 25 00 96 00"},
        // Scanners put an electronic key in front of the path.
        {"34 04 0000 0000 0000 00 00 20 04 24 67 2C 66 2C 65", "34 04 0000 0000 0000 00 00 20 04 24 97 2C 96 2C 64"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(Translated(Request(ForwardOpen(Hex(entry.before)))).toHex(' '),
                  Request(ForwardOpen(Hex(entry.after))).toHex(' '))
            << entry.before;
    // A Forward_Open too short to hold its connection path size is left alone.
    const QByteArray truncated = Request(ForwardOpen(Hex("20 04 2C 66")).left(42));
    EXPECT_EQ(Translated(truncated), truncated);
}

TEST(EthernetIpCipTranslationTest, OtherMessagesAndDefaultInstancesPassUnchanged)
{
    const QByteArray request = Request(Hex("0E 03 20 04 24 64 30 03"));
    EXPECT_EQ(Translated(request, AdapterInstances{}), request);
    const QByteArray sendUnitData = Request(Hex("0E 03 20 04 24 65 30 03"), 0x70);
    EXPECT_EQ(Translated(sendUnitData), sendUnitData);
    QByteArray noItems = request;
    noItems[30] = 0;
    EXPECT_EQ(Translated(noItems), noItems);
    // An item length beyond the message stops the walk before that item.
    QByteArray overlong = request;
    overlong[38] = char(0x40);
    EXPECT_EQ(Translated(overlong), overlong);
    const QByteArray shortMessage = request.left(35);
    EXPECT_EQ(Translated(shortMessage), shortMessage);
    TranslateAdapterRequest(nullptr, kConfigured);

    // Copies made before the rewrite keep their bytes.
    const QByteArray output = Request(Hex("0E 03 20 04 24 96 30 03"));
    QByteArray shared = output;
    TranslateAdapterRequest(&shared, AdapterInstances{100, 151, 150});
    EXPECT_EQ(shared, Request(Hex("0E 03 20 04 24 97 30 03")));
    EXPECT_EQ(output, Request(Hex("0E 03 20 04 24 96 30 03")));
}

TEST(EthernetIpCipTranslationTest, AStreamYieldsWholeMessagesAsTheyComplete)
{
    const QByteArray first = Request(Hex("0E 03 20 04 24 65 30 03"));
    const QByteArray second = Request(Hex("0E 03 20 04 24 66 30 03"));
    TranslatedStream stream;
    stream.pending = first + second.left(20);
    SplitMessages(&stream, kConfigured);
    EXPECT_EQ(stream.ready, Translated(first));
    EXPECT_EQ(stream.pending, second.left(20));
    stream.ready.clear();
    stream.pending += second.mid(20);
    SplitMessages(&stream, kConfigured);
    EXPECT_EQ(stream.ready, Translated(second));
    EXPECT_TRUE(stream.pending.isEmpty());
}

TEST(EthernetIpCipTranslationTest, TheLargestMessageSplitsAndALargerOnePassesUntranslated)
{
    QByteArray largest = Request(Hex("0E 03 20 04 24 65 30 03") + QByteArray(kMaxMessageBody - 24, '\0'));
    ASSERT_EQ(largest.size(), 4096);
    TranslatedStream stream;
    stream.pending = largest;
    SplitMessages(&stream, kConfigured);
    EXPECT_EQ(stream.ready, Translated(largest));

    QByteArray larger = largest + QByteArray(1, '\0');
    larger[2] = char((kMaxMessageBody + 1) & 0xFF);
    larger[3] = char((kMaxMessageBody + 1) >> 8);
    const QByteArray next = Request(Hex("0E 03 20 04 24 65 30 03"));
    stream = {};
    stream.pending = larger.left(100) + next;
    SplitMessages(&stream, kConfigured);
    EXPECT_EQ(stream.ready, larger.left(100) + next) << "everything buffered passes on as it is";
    EXPECT_TRUE(stream.pending.isEmpty());
}

TEST(EthernetIpCipTranslationTest, AListIdentityReplyAnnouncesTheListenPort)
{
    const QByteArray reply = Hex("6300 2000 00000000 00000000 0000000000000000 00000000"
                                 "0100 0c00 1a00 0100 0002 af12 7f000001 0000000000000000 dafa");
    QByteArray announced = reply;
    AnnounceListenPort(reinterpret_cast<std::uint8_t*>(announced.data()), announced.size(), 1234);
    EXPECT_EQ(announced.toHex(), reply.left(34).toHex() + "04d2" + reply.mid(36).toHex());

    QByteArray services = reply;
    services[0] = 0x64;
    QByteArray copy = services;
    AnnounceListenPort(reinterpret_cast<std::uint8_t*>(copy.data()), copy.size(), 1234);
    EXPECT_EQ(copy, services);
    copy = reply.left(35);
    AnnounceListenPort(reinterpret_cast<std::uint8_t*>(copy.data()), copy.size(), 1234);
    EXPECT_EQ(copy, reply.left(35));
}

}  // namespace

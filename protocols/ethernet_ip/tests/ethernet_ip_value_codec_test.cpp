// Tag layouts and the byte forms of the eight data types, with the messages
// of every refusal.
#include "ethernet_ip_value_codec.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using EthernetIpValueCodec::TagLayout;

ProtocolTag Tag(const QString& type, const QVariant& offset, const QString& assembly = "Input",
                const QVariant& bit = {})
{
    QMap<QString, QVariant> settings{{"Assembly", assembly}, {"Offset", offset}, {"DataType", type}};
    if (bit.isValid())
        settings.insert("Bit", bit);
    return TestSupport::MakeTag("t", settings);
}

QString Resolve(const ProtocolTag& tag, int size, TagLayout* layout = nullptr)
{
    TagLayout scratch;
    QString error;
    return EthernetIpValueCodec::ResolveLayout(tag, size, layout ? layout : &scratch, &error) ? "ok" : error;
}

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

TEST(EthernetIpValueCodecTest, DataTypesAreListedInTableOrder)
{
    EXPECT_EQ(EthernetIpValueCodec::DataTypes(),
              QStringList({"BOOL", "SINT", "USINT", "INT", "UINT", "DINT", "UDINT", "REAL"}));
}

TEST(EthernetIpValueCodecTest, LayoutsResolveOrFailWithTheFirstMessage)
{
    TagLayout layout;
    ASSERT_EQ(Resolve(Tag(" dint ", 28), 32, &layout), "ok");
    EXPECT_EQ(layout.dataType, "DINT");
    EXPECT_EQ(layout.width, 4);
    EXPECT_EQ(layout.offset, 28);
    EXPECT_EQ(layout.assembly, "Input");

    ProtocolTag unnamed = Tag("INT", 0);
    unnamed.name = "  ";
    ProtocolTag noOffset = Tag("INT", 0);
    noOffset.customData.remove("Offset");
    const struct {
        ProtocolTag tag;
        int size;
        const char* expected;
    } cases[] = {
        {unnamed, 32, "Tag name cannot be empty"},
        {Tag("INT", 0), 0, "Assembly size must be between 1 and 512 bytes"},
        // The size is refused before the tag's own settings are looked at.
        {Tag("LREAL", "x", "in"), 600, "Assembly size must be between 1 and 512 bytes"},
        {Tag("INT", 0, "input"), 32, "Assembly must be Input or Output"},
        {Tag("INT", 0, " Input"), 32, "Assembly must be Input or Output"},
        {Tag("DINT", 29), 32, "Tag 't' does not fit in the configured assembly"},
        {Tag("LREAL", 0), 32, "Tag 't' does not fit in the configured assembly"},
        {Tag("INT", "two"), 32, "Tag 't' does not fit in the configured assembly"},
        {noOffset, 32, "Tag 't' does not fit in the configured assembly"},
        {Tag("INT", -1), 32, "Tag 't' does not fit in the configured assembly"},
        {Tag("DINT", 0), 2, "Tag 't' does not fit in the configured assembly"},
        {Tag("BOOL", 0, "Output", 8), 32, "BOOL bit must be between 0 and 7"},
        {Tag("BOOL", 0, "Output", "x"), 32, "BOOL bit must be between 0 and 7"},
        {Tag("INT", 30, "Output", 9), 32, "ok"},
        {Tag("USINT", 511), 512, "ok"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(Resolve(entry.tag, entry.size), entry.expected)
            << entry.tag.customData.value("DataType").toString().toStdString() << " at "
            << entry.tag.customData.value("Offset").toString().toStdString();

    TagLayout untouched;
    untouched.offset = 77;
    EXPECT_FALSE(EthernetIpValueCodec::ResolveLayout(Tag("INT", 40), 32, &untouched, nullptr));
    EXPECT_EQ(untouched.offset, 77) << "a failed resolution leaves the layout as it was";
    QString error;
    EXPECT_FALSE(EthernetIpValueCodec::ResolveLayout(Tag("INT", 0), 32, nullptr, &error));
    EXPECT_EQ(error, "Tag layout is null");
    ASSERT_EQ(Resolve(Tag("BOOL", 3), 32, &layout), "ok");
    EXPECT_EQ(layout.bit, 0) << "a BOOL without Bit uses bit 0";
}

TEST(EthernetIpValueCodecTest, EncodingWritesLittleEndianBytesAndOnlyTheBoolsBit)
{
    const struct {
        const char* type;
        int bit;
        const char* before;
        const char* text;
        const char* after;
    } cases[] = {
        {"BOOL", 3, "81", "true", "89"},  {"BOOL", 0, "81", "0", "80"},     {"BOOL", 7, "00", "on", "80"},
        {"SINT", -1, "00", "-128", "80"}, {"USINT", -1, "00", "255", "ff"}, {"INT", -1, "0000", "-2", "feff"},
        {"UINT", -1, "0000", "4660", "3412"}, {"DINT", -1, "00000000", "-2", "feffffff"},
        {"UDINT", -1, "00000000", "4294967295", "ffffffff"}, {"REAL", -1, "00000000", "1.5", "0000c03f"},
        {"REAL", -1, "ffffffff", "1e-50", "00000000"},
    };
    for (const auto& entry : cases) {
        QByteArray image = Hex("aa") + Hex(entry.before) + Hex("bb");
        QString error;
        ASSERT_TRUE(EthernetIpValueCodec::Encode(Tag(entry.type, 1, "Output", entry.bit >= 0 ? entry.bit : QVariant()),
                                                 entry.text, &image, &error))
            << entry.type << " " << entry.text << ": " << error.toStdString();
        EXPECT_EQ(image.toHex(), QByteArray("aa") + entry.after + "bb") << entry.type << " " << entry.text;
    }
}

TEST(EthernetIpValueCodecTest, RefusedValuesLeaveTheImageAlone)
{
    const struct {
        const char* type;
        const char* text;
        const char* expected;
    } cases[] = {
        {"SINT", "128", "Value '128' is outside the 8-bit signed range"},
        {"UINT", "-1", "Value '-1' is outside the 16-bit unsigned range"},
        {"DINT", "1.5", "Value '1.5' is outside the 32-bit signed range"},
        {"REAL", "1e39", "'1e39' is not a finite REAL value"},
        {"REAL", "nan", "'nan' is not a finite REAL value"},
        {"BOOL", "yes", "'yes' is not a BOOL value"},
    };
    for (const auto& entry : cases) {
        QByteArray image = Hex("0102030405");
        QString error;
        EXPECT_FALSE(EthernetIpValueCodec::Encode(Tag(entry.type, 0), entry.text, &image, &error));
        EXPECT_EQ(error, entry.expected);
        EXPECT_EQ(image, Hex("0102030405")) << entry.type << " " << entry.text;
    }
    QString error;
    EXPECT_FALSE(EthernetIpValueCodec::Encode(Tag("INT", 0), "1", nullptr, &error));
    EXPECT_EQ(error, "Assembly buffer is null");
}

TEST(EthernetIpValueCodecTest, DecodingGivesOneCanonicalText)
{
    const struct {
        const char* type;
        const char* bytes;
        const char* text;
    } cases[] = {
        {"INT", "ffff", "-1"},      {"UINT", "ffff", "65535"},          {"SINT", "80", "-128"},
        {"USINT", "80", "128"},     {"DINT", "feffffff", "-2"},         {"UDINT", "feffffff", "4294967294"},
        {"REAL", "cdcccc3d", "0.100000001"}, {"REAL", "0000c03f", "1.5"}, {"REAL", "00000000", "0"},
    };
    for (const auto& entry : cases) {
        QString value;
        ASSERT_TRUE(EthernetIpValueCodec::Decode(Tag(entry.type, 0), Hex(entry.bytes), &value, nullptr));
        EXPECT_EQ(value, entry.text) << entry.type << " " << entry.bytes;
    }
    QByteArray real(4, '\0');
    ASSERT_TRUE(EthernetIpValueCodec::Encode(Tag("REAL", 0), "0.1", &real, nullptr));
    QString value;
    ASSERT_TRUE(EthernetIpValueCodec::Decode(Tag("REAL", 0), real, &value, nullptr));
    EXPECT_EQ(value, "0.100000001");
    ASSERT_TRUE(EthernetIpValueCodec::Decode(Tag("BOOL", 0, "Input", 3), Hex("08"), &value, nullptr));
    EXPECT_EQ(value, "1");
    ASSERT_TRUE(EthernetIpValueCodec::Decode(Tag("BOOL", 0, "Input", 2), Hex("08"), &value, nullptr));
    EXPECT_EQ(value, "0");
}

TEST(EthernetIpValueCodecTest, DecodingChecksTheReceivedSize)
{
    const QByteArray forty(40, '\0');
    QString value = "kept";
    QString error;
    // Decode resolves against the received size, so the tag does not fit.
    EXPECT_FALSE(EthernetIpValueCodec::Decode(Tag("DINT", 38), forty, &value, &error));
    EXPECT_EQ(error, "Tag 't' does not fit in the configured assembly");

    TagLayout layout;
    ASSERT_EQ(Resolve(Tag("DINT", 38), 64, &layout), "ok");
    EXPECT_FALSE(EthernetIpValueCodec::DecodeLayout(layout, QByteArray(20, '\0'), &value, &error));
    EXPECT_EQ(error, "Tag at offset 38 lies beyond the received 20-byte assembly");
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(EthernetIpValueCodec::DecodeLayout(layout, QByteArray(64, '\0'), nullptr, &error));
    EXPECT_EQ(error, "Output value is null");
    layout.dataType = "LREAL";
    EXPECT_FALSE(EthernetIpValueCodec::DecodeLayout(layout, QByteArray(64, '\0'), &value, &error));
    EXPECT_EQ(error, "Unsupported data type 'LREAL'");
}

}  // namespace

// Tag layouts from tag settings, and the conversion of PLC bytes to text and back.
#include <gtest/gtest.h>

#include "s7_value_codec.h"

namespace {

using Area = S7ValueCodec::Area;
using Map = QMap<QString, QVariant>;

ProtocolTag Tag(const Map& settings, const QString& name = QStringLiteral("t1"))
{
    ProtocolTag tag;
    tag.name = name;
    tag.customData = settings;
    return tag;
}

S7ValueCodec::TagLayout Layout(const QString& type, int offset = 0, int width = 0, int bit = 0, Area area = Area::DB)
{
    S7ValueCodec::TagLayout layout;
    layout.area = area;
    layout.dbNumber = area == Area::DB ? 1 : 0;
    layout.offset = offset;
    layout.bit = bit;
    layout.dataType = type;
    layout.width = width;
    return layout;
}

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

TEST(S7ValueCodec, NamesAndCodes)
{
    EXPECT_EQ(S7ValueCodec::Areas(), QStringList({"DB", "I", "Q", "M", "T", "C"}));
    EXPECT_EQ(S7ValueCodec::DataTypes(),
              QStringList({"BOOL", "BYTE", "WORD", "INT", "DWORD", "DINT", "REAL", "STRING"}));
    Area area = Area::DB;
    EXPECT_TRUE(S7ValueCodec::AreaFromName(" q ", &area));
    EXPECT_EQ(area, Area::Q);
    EXPECT_FALSE(S7ValueCodec::AreaFromName("X", &area));
    EXPECT_FALSE(S7ValueCodec::AreaFromName("M", nullptr));
    EXPECT_EQ(S7ValueCodec::AreaName(Area::C), "C");
    EXPECT_EQ(S7ValueCodec::AreaName(static_cast<Area>(9)), "");
    const std::pair<Area, int> codes[] = {{Area::DB, 0x84}, {Area::I, 0x81}, {Area::Q, 0x82},
                                          {Area::M, 0x83},  {Area::T, 0x1D}, {Area::C, 0x1C}};
    for (const auto& [a, code] : codes)
        EXPECT_EQ(S7ValueCodec::AreaCode(a), code);
}

TEST(S7ValueCodec, ResolvesLayouts)
{
    S7ValueCodec::TagLayout layout;
    ASSERT_TRUE(S7ValueCodec::ResolveLayout(
        Tag({{"Area", " db "}, {"DbNumber", 10}, {"Offset", 4}, {"DataType", "real"}}), &layout));
    EXPECT_EQ(layout.area, Area::DB);
    EXPECT_EQ(layout.dbNumber, 10);
    EXPECT_EQ(layout.offset, 4);
    EXPECT_EQ(layout.width, 4);
    EXPECT_EQ(layout.dataType, "REAL");
    EXPECT_FALSE(layout.writable);

    ASSERT_TRUE(S7ValueCodec::ResolveLayout(Tag({{"Area", "T"}, {"Offset", 65535}, {"DataType", "WORD"}}), &layout));
    EXPECT_EQ(layout.width, 2);
    ASSERT_TRUE(S7ValueCodec::ResolveLayout(Tag({{"Area", "M"}, {"Offset", 65535}, {"DataType", "BYTE"}}), &layout));
    ASSERT_TRUE(S7ValueCodec::ResolveLayout(Tag({{"Area", "I"}, {"Offset", 0}, {"DataType", "STRING"}}), &layout));
    EXPECT_EQ(layout.width, 256);
    EXPECT_EQ(layout.dbNumber, 0);
    ASSERT_TRUE(S7ValueCodec::ResolveLayout(
        Tag({{"Area", "Q"}, {"Offset", 2}, {"DataType", "BOOL"}, {"Bit", 7}, {"Access", "ReadWrite"}, {"DbNumber", 9}}),
        &layout));
    EXPECT_EQ(layout.bit, 7);
    EXPECT_EQ(layout.dbNumber, 0);
    EXPECT_TRUE(layout.writable);
    ASSERT_TRUE(S7ValueCodec::ResolveLayout(Tag({{"Area", "M"}, {"Offset", 0}, {"DataType", "INT"}, {"Bit", 9}}),
                                            &layout));
    EXPECT_EQ(layout.bit, 0);  // Bit counts for BOOL only
}

TEST(S7ValueCodec, RefusesLayouts)
{
    const struct {
        ProtocolTag tag;
        const char* message;
    } cases[] = {
        {Tag({{"Area", "DB"}}, "  "), "Tag name cannot be empty"},
        {Tag({{"Area", "X"}}, " t1 "), "Tag 't1': Area must be one of DB, I, Q, M, T, C"},
        {Tag({{"Area", "DB"}, {"Offset", 0}, {"DataType", "INT"}}), "Tag 't1': DbNumber must be between 1 and 65535"},
        {Tag({{"Area", "DB"}, {"DbNumber", 65536}, {"Offset", 0}, {"DataType", "INT"}}),
         "Tag 't1': DbNumber must be between 1 and 65535"},
        {Tag({{"Area", "M"}, {"Offset", -1}, {"DataType", "INT"}}), "Tag 't1': Offset must be between 0 and 65535"},
        {Tag({{"Area", "M"}, {"DataType", "INT"}}), "Tag 't1': Offset must be between 0 and 65535"},
        {Tag({{"Area", "T"}, {"Offset", 0}, {"DataType", "INT"}}), "Tag 't1': timers and counters only support WORD"},
        {Tag({{"Area", "M"}, {"Offset", 0}, {"DataType", "LREAL"}}), "Tag 't1': unsupported data type 'LREAL'"},
        {Tag({{"Area", "M"}, {"Offset", 0}, {"DataType", "STRING"}, {"Length", 0}}),
         "Tag 't1': STRING Length must be between 1 and 254"},
        {Tag({{"Area", "M"}, {"Offset", 0}, {"DataType", "STRING"}, {"Length", 255}}),
         "Tag 't1': STRING Length must be between 1 and 254"},
        {Tag({{"Area", "M"}, {"Offset", 65535}, {"DataType", "WORD"}}), "Tag 't1' ends beyond the addressable area"},
        {Tag({{"Area", "M"}, {"Offset", 65300}, {"DataType", "STRING"}}), "Tag 't1' ends beyond the addressable area"},
        {Tag({{"Area", "M"}, {"Offset", 0}, {"DataType", "BOOL"}, {"Bit", 8}}),
         "Tag 't1': BOOL bit must be between 0 and 7"},
        {Tag({{"Area", "M"}, {"Offset", 0}, {"DataType", "BYTE"}, {"Access", "readwrite"}}),
         "Tag 't1': Access must be ReadOnly or ReadWrite"},
        {Tag({{"Area", "M"}, {"Offset", 0}, {"DataType", "BYTE"}, {"Access", " ReadWrite"}}),
         "Tag 't1': Access must be ReadOnly or ReadWrite"},
    };
    for (const auto& c : cases) {
        S7ValueCodec::TagLayout layout;
        layout.offset = 77;
        QString error;
        EXPECT_FALSE(S7ValueCodec::ResolveLayout(c.tag, &layout, &error)) << c.message;
        EXPECT_EQ(error, QString::fromUtf8(c.message));
        EXPECT_EQ(layout.offset, 77);  // untouched on failure
    }
    QString error;
    EXPECT_FALSE(S7ValueCodec::ResolveLayout(Tag({}), nullptr, &error));
    EXPECT_EQ(error, "Tag layout is null");
}

TEST(S7ValueCodec, DecodesEachType)
{
    const struct {
        S7ValueCodec::TagLayout layout;
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {Layout("INT", 0, 2), Hex("fffe"), "-2"},
        {Layout("WORD", 0, 2), Hex("fffe"), "65534"},
        {Layout("BYTE", 1, 1), Hex("00ff"), "255"},
        {Layout("DWORD", 0, 4), Hex("ffffffff"), "4294967295"},
        {Layout("DINT", 0, 4), Hex("80000000"), "-2147483648"},
        {Layout("REAL", 0, 4), Hex("3fc00000"), "1.5"},
        {Layout("REAL", 0, 4), Hex("3dcccccd"), "0.1"},
        {Layout("REAL", 0, 4), Hex("7f7fffff"), "3.40282347e+38"},
        {Layout("BOOL", 0, 1, 3), Hex("08"), "1"},
        {Layout("BOOL", 0, 1, 2), Hex("08"), "0"},
        {Layout("STRING", 0, 6), Hex("0402616263ff"), "ab"},
        {Layout("STRING", 0, 4), Hex("02096162"), "ab"},  // current length beyond the capacity
        {Layout("STRING", 0, 4), Hex("0201e9"), nullptr},  // buffer shorter than the string
        {Layout("WORD", 2, 2, 0, Area::T), Hex("00000000abcd"), "43981"},  // timer 2 at byte 4
    };
    for (const auto& c : cases) {
        QString value = "untouched";
        const bool ok = S7ValueCodec::Decode(c.layout, c.bytes, 0, &value);
        EXPECT_EQ(ok, c.text != nullptr) << c.layout.dataType.toStdString();
        EXPECT_EQ(value, c.text != nullptr ? QString::fromLatin1(c.text) : QStringLiteral("untouched"));
    }
    QString value;
    QString error;
    EXPECT_TRUE(S7ValueCodec::Decode(Layout("DWORD", 10, 4), Hex("00000001"), 10, &value));
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(S7ValueCodec::Decode(Layout("DWORD", 11, 4), Hex("00000001"), 10, &value, &error));
    EXPECT_EQ(error, "Tag at offset 11 lies outside the 4 bytes read");
    EXPECT_FALSE(S7ValueCodec::Decode(Layout("DWORD", 9, 4), Hex("00000001"), 10, &value, &error));
    EXPECT_FALSE(S7ValueCodec::Decode(Layout("LREAL", 0, 8), QByteArray(8, 0), 0, &value, &error));
    EXPECT_EQ(error, "Unsupported data type 'LREAL'");
    EXPECT_FALSE(S7ValueCodec::Decode(Layout("BYTE", 0, 1), Hex("00"), 0, nullptr, &error));
    EXPECT_EQ(error, "Output value is null");
    // A layout that claims fewer bytes than its type reads is refused, not over-read.
    EXPECT_FALSE(S7ValueCodec::Decode(Layout("DWORD", 0, 1), Hex("01"), 0, &value));
}

TEST(S7ValueCodec, EncodesEachType)
{
    const struct {
        S7ValueCodec::TagLayout layout;
        const char* before;
        const char* text;
        const char* after;  // nullptr: refused, buffer unchanged
        const char* message;
    } cases[] = {
        {Layout("BYTE", 0, 1), "00", "255", "ff", ""},
        {Layout("BYTE", 0, 1), "00", "300", nullptr, "Value '300' is outside the 8-bit unsigned range"},
        {Layout("WORD", 0, 2), "0000", "4660", "1234", ""},
        {Layout("INT", 0, 2), "0000", "-2", "fffe", ""},
        {Layout("INT", 0, 2), "0000", "32768", nullptr, "Value '32768' is outside the 16-bit signed range"},
        {Layout("DWORD", 0, 4), "00000000", "4294967295", "ffffffff", ""},
        {Layout("DINT", 0, 4), "00000000", "-1", "ffffffff", ""},
        {Layout("REAL", 0, 4), "00000000", "1.5", "3fc00000", ""},
        {Layout("REAL", 0, 4), "00000000", "inf", nullptr, "'inf' is not a finite REAL value"},
        // The text the largest REAL decodes to, and its negative, write back as that REAL.
        {Layout("REAL", 0, 4), "00000000", "3.40282347e+38", "7f7fffff", ""},
        {Layout("REAL", 0, 4), "00000000", "-3.40282347e+38", "ff7fffff", ""},
        // Half a unit above the largest REAL rounds to infinity.
        {Layout("REAL", 0, 4), "00000000", "3.4028235677973366e38", nullptr,
         "'3.4028235677973366e38' is not a finite REAL value"},
        {Layout("BOOL", 0, 1, 3), "01", "true", "09", ""},
        {Layout("BOOL", 0, 1, 3), "09", "off", "01", ""},
        {Layout("BOOL", 0, 1, 3), "09", "maybe", nullptr, "'maybe' is not a BOOL value"},
        {Layout("STRING", 0, 6), "ffffffffffff", "ab", "040261620000", ""},
        {Layout("STRING", 0, 4), "00000000", "abc", nullptr, "Text is 3 characters but the STRING holds 2"},
        {Layout("WORD", 1, 2, 0, Area::C), "ffffffff", "1", "ffff0001", ""},
        {Layout("LREAL", 0, 4), "00000000", "1", nullptr, "Unsupported data type 'LREAL'"},
        {Layout("WORD", 3, 2), "000000", "1", nullptr, "Tag at offset 3 lies outside the 3-byte buffer"},
    };
    for (const auto& c : cases) {
        QByteArray bytes = Hex(c.before);
        QString error;
        const bool ok = S7ValueCodec::Encode(c.layout, QString::fromLatin1(c.text), &bytes, 0, &error);
        EXPECT_EQ(ok, c.after != nullptr) << c.text;
        EXPECT_EQ(bytes.toHex(), c.after != nullptr ? QByteArray(c.after) : QByteArray(c.before)) << c.text;
        EXPECT_EQ(error, QString::fromLatin1(c.message)) << c.text;
    }
    QString error;
    EXPECT_FALSE(S7ValueCodec::Encode(Layout("BYTE", 0, 1), "1", nullptr, 0, &error));
    EXPECT_EQ(error, "Memory buffer is null");
}

TEST(S7ValueCodec, RealTextRoundTripsExactly)
{
    for (const float value : {0.1F, 1.5F, -3.25F, 1e-38F, 123456.789F, 3.4028e38F, 0.0F}) {
        QByteArray bytes(4, '\0');
        const auto layout = Layout("REAL", 0, 4);
        QString text;
        QByteArray encoded(4, '\0');
        ASSERT_TRUE(S7ValueCodec::Encode(layout, QString::number(static_cast<double>(value), 'g', 9), &bytes, 0));
        ASSERT_TRUE(S7ValueCodec::Decode(layout, bytes, 0, &text));
        ASSERT_TRUE(S7ValueCodec::Encode(layout, text, &encoded, 0));
        EXPECT_EQ(encoded, bytes) << text.toStdString();
        EXPECT_EQ(text.toFloat(), value);
    }
}

} // namespace

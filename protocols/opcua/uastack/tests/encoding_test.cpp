// Byte-exact encodings of the built-in types, and inputs the decoder must refuse without reading past
// its buffer (the tests run under AddressSanitizer).
#include <gtest/gtest.h>

#include <limits>

#include "ua_archive.h"
#include "ua_services.h"
#include "ua_value_conversion.h"
#include "wait_until.h"

using namespace ua;
using uastack_test::hex;

namespace {

QByteArray encoded(const std::function<void(Encoder &)> &write)
{
    Encoder e;
    write(e);
    return e.buffer;
}

TEST(Encoding, NodeIdFormsAreByteExact)
{
    const QByteArray guid = NodeId::parse("g=72962b91-fa75-4ae6-8d28-b404dc7daf63")->bytes;
    struct Case {
        NodeId id;
        const char *bytes;
        const char *text;
    } cases[] = {
        {NodeId(0, 5), "00 05", "i=5"},
        {NodeId(1, 1000), "01 01 e803", "ns=1;i=1000"},
        {NodeId(300, 5), "02 2c01 05000000", "ns=300;i=5"},
        {NodeId(0, 70000), "02 0000 70110100", "i=70000"},
        {NodeId::string(2, "Hi"), "03 0200 02000000 4869", "ns=2;s=Hi"},
        {NodeId::guid(1, guid), "04 0100 912b9672 75fa e64a 8d28b404dc7daf63",
         "ns=1;g=72962b91-fa75-4ae6-8d28-b404dc7daf63"},
        {NodeId::opaque(1, QByteArray("\x01\x02", 2)), "05 0100 02000000 0102", "ns=1;b=AQI="},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encoded([&](Encoder &e) { e.nodeId(c.id); }).toHex(), hex(c.bytes).toHex()) << c.text;
        const QByteArray d_bytes = hex(c.bytes);
        Decoder d(d_bytes);
        EXPECT_EQ(d.nodeId(), c.id) << c.text;
        EXPECT_TRUE(d.ok() && d.atEnd()) << c.text;
        EXPECT_EQ(c.id.toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(NodeId::parse(QString::fromLatin1(c.text)), std::optional<NodeId>(c.id)) << c.text;
    }
}

TEST(Encoding, NodeIdTextThatIsNoNodeIdDoesNotParse)
{
    for (const char *text : {"", "x=1", "i=", "i=-1", "i=4294967296", "ns=70000;i=1", "ns=1i=2", "g=123",
                             "b=!!", "Line1/Speed"})
        EXPECT_FALSE(NodeId::parse(QString::fromLatin1(text)).has_value()) << text;
    EXPECT_EQ(NodeId::parse("s="), std::optional<NodeId>(NodeId::string(0, "")));
}

TEST(Encoding, StringsAndDateTimesAreByteExact)
{
    EXPECT_EQ(encoded([](Encoder &e) { e.string(QByteArray()); }), hex("ffffffff"));
    EXPECT_EQ(encoded([](Encoder &e) { e.string(QByteArray("")); }), hex("00000000"));
    EXPECT_EQ(encoded([](Encoder &e) { e.string("ab"); }), hex("02000000 6162"));
    EXPECT_EQ(encoded([](Encoder &e) { e.dateTime(ticksFromUnixMs(0)); }), hex("00803ed5deb19d01"));
    EXPECT_EQ(unixMsFromTicks(k_unix_epoch_ticks + 12345 * 10000), 12345);

    const QByteArray null_string_bytes = hex("ffffffff");
        Decoder null_string(null_string_bytes);
    EXPECT_TRUE(null_string.string().isNull());
    const QByteArray empty_string_bytes = hex("00000000");
        Decoder empty_string(empty_string_bytes);
    const QByteArray empty = empty_string.string();
    EXPECT_TRUE(empty.isEmpty() && !empty.isNull());
}

TEST(Encoding, VariantsAreByteExactAndRoundTrip)
{
    Variant dims{BuiltinType::Int32, true, {1, 2}, {2}};
    Variant nested = Variant::scalar(BuiltinType::Variant, QVariant::fromValue(Variant::scalar(BuiltinType::Byte,
                                                                                               quint8(9))));
    nested.array = true;
    struct Case {
        const char *name;
        Variant value;
        const char *bytes;
    } cases[] = {
        {"null", Variant(), "00"},
        {"Int32", Variant::scalar(BuiltinType::Int32, 1), "06 01000000"},
        {"String", Variant::fromString("A"), "0c 01000000 41"},
        {"null String", Variant::scalar(BuiltinType::String, QByteArray()), "0c ffffffff"},
        {"Double", Variant::scalar(BuiltinType::Double, 1.5), "0b 000000000000f83f"},
        {"Boolean array", Variant{BuiltinType::Boolean, true, {true, false}, {}}, "81 02000000 01 00"},
        {"Int32 array with dimensions", dims, "c6 02000000 01000000 02000000 01000000 02000000"},
        {"array of variants", nested, "98 01000000 03 09"},
        {"StatusCode", Variant::scalar(BuiltinType::StatusCode, Status::BadTypeMismatch), "13 00007480"},
        {"LocalizedText", Variant::scalar(BuiltinType::LocalizedText,
                                          QVariant::fromValue(LocalizedText{"en", "x"})),
         "15 03 02000000 656e 01000000 78"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encoded([&](Encoder &e) { e.variant(c.value); }).toHex(), hex(c.bytes).toHex()) << c.name;
        const QByteArray d_bytes = hex(c.bytes);
        Decoder d(d_bytes);
        EXPECT_EQ(d.variant(), c.value) << c.name;
        EXPECT_TRUE(d.ok() && d.atEnd()) << c.name;
    }
}

TEST(Encoding, DataValueMasksAreByteExact)
{
    DataValue value_and_status;
    value_and_status.value = Variant::scalar(BuiltinType::Int32, 7);
    value_and_status.status = Status::BadTypeMismatch;
    DataValue times;
    times.sourceTimestamp = 1;
    times.serverTimestamp = 2;
    times.serverPicoseconds = 5;
    struct Case {
        const char *name;
        DataValue value;
        const char *bytes;
    } cases[] = {
        {"empty", DataValue(), "00"},
        {"value and status", value_and_status, "03 06 07000000 00007480"},
        {"timestamps", times, "2c 0100000000000000 0200000000000000 0500"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encoded([&](Encoder &e) { e.dataValue(c.value); }).toHex(), hex(c.bytes).toHex()) << c.name;
        const QByteArray d_bytes = hex(c.bytes);
        Decoder d(d_bytes);
        EXPECT_EQ(d.dataValue(), c.value) << c.name;
        EXPECT_TRUE(d.ok() && d.atEnd()) << c.name;
    }
}

TEST(Encoding, MalformedInputIsAnErrorNeverAnOverRead)
{
    struct Case {
        const char *name;
        const char *bytes;
        std::function<void(Decoder &)> read;
    } cases[] = {
        {"string longer than the input", "05000000 4142", [](Decoder &d) { d.string(); }},
        {"negative string length", "feffffff", [](Decoder &d) { d.string(); }},
        {"truncated integer", "0102", [](Decoder &d) { d.u32(); }},
        {"unknown node id encoding", "07 00", [](Decoder &d) { d.nodeId(); }},
        {"truncated guid node id", "04 0100 0102", [](Decoder &d) { d.nodeId(); }},
        {"variant type beyond the built-ins", "1a", [](Decoder &d) { d.variant(); }},
        {"variant array longer than the input", "86 ffffff7f 01000000", [](Decoder &d) { d.variant(); }},
        {"variant dimensions on a scalar", "46 01000000", [](Decoder &d) { d.variant(); }},
        {"variants nested too deep", "18 18 18 18 18 18 18 18 18 18 06 01000000", [](Decoder &d) { d.variant(); }},
        {"data value missing its value", "01", [](Decoder &d) { d.dataValue(); }},
        {"extension object of unknown encoding", "00 00 05", [](Decoder &d) { d.extensionObject(); }},
        {"diagnostic info nested too deep", "40 40 40 40 40 40 40 40 40 40 00",
         [](Decoder &d) { d.skipDiagnosticInfo(); }},
        {"request header truncated", "00 00 0102", [](Decoder &d) { RequestHeader h; Reader{d}(h); }},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = hex(c.bytes);
        // A copy of exactly the input's size, so AddressSanitizer sees any read past its end.
        std::unique_ptr<char[]> exact(new char[bytes.size()]);
        memcpy(exact.get(), bytes.constData(), bytes.size());
        Decoder d(exact.get(), bytes.size());
        c.read(d);
        EXPECT_FALSE(d.ok()) << c.name;
    }
}

TEST(Encoding, ServiceStructuresRoundTripThroughTheirFieldLists)
{
    ReadRequest request;
    request.requestHeader.authenticationToken = NodeId::opaque(1, "token");
    request.requestHeader.requestHandle = 42;
    request.timestampsToReturn = TimestampsNeither;
    request.nodesToRead = {{NodeId(0, Id::Server_NamespaceArray), 13, {}, {}}, {NodeId::string(2, "x"), 14, {}, {}}};
    const QByteArray bytes = encodeMessage(request);
    Decoder d(bytes);
    EXPECT_EQ(d.nodeId(), NodeId(0, ReadRequest::k_binary_id));
    ReadRequest back;
    Reader{d}(back);
    ASSERT_TRUE(d.ok() && d.atEnd());
    EXPECT_EQ(back.requestHeader.authenticationToken, request.requestHeader.authenticationToken);
    EXPECT_EQ(back.requestHeader.requestHandle, 42u);
    EXPECT_EQ(back.timestampsToReturn, TimestampsNeither);
    ASSERT_EQ(back.nodesToRead.size(), 2);
    EXPECT_EQ(back.nodesToRead[1].nodeId, NodeId::string(2, "x"));
    EXPECT_EQ(back.nodesToRead[1].attributeId, 14u);
}

TEST(ValueConversion, UnsignedValuesAboveTheSignedRangeStayWhole)
{
    const auto top = fromQVariant(QVariant::fromValue(std::numeric_limits<quint64>::max()), BuiltinType::UInt64);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(toQVariant(*top).toULongLong(), std::numeric_limits<quint64>::max());
    EXPECT_FALSE(fromQVariant(QVariant::fromValue(qint64(-1)), BuiltinType::UInt64).has_value());
    EXPECT_FALSE(fromQVariant(QVariant(-1.0), BuiltinType::UInt32).has_value());
}

TEST(StatusNames, KnownCodesHaveTheirNamesAndOthersTheirNumber)
{
    EXPECT_EQ(statusName(Status::Good), "Good");
    EXPECT_EQ(statusName(Status::BadTypeMismatch), "BadTypeMismatch");
    EXPECT_EQ(statusName(Status::BadIdentityTokenInvalid), "BadIdentityTokenInvalid");
    EXPECT_EQ(statusName(0x80FF0000), "0x80ff0000");
    EXPECT_EQ(builtinTypeName(6), "Int32");
    EXPECT_TRUE(builtinTypeName(26).isEmpty());
    EXPECT_EQ(builtinTypeFromName("UInt64"), std::optional<BuiltinType>(BuiltinType::UInt64));
    EXPECT_FALSE(builtinTypeFromName("Int128").has_value());
}

}  // namespace

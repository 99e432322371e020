#include "protobuf_wire.h"
#include "sparkplug_b.pb.h"
#include "sparkplug_payload.h"

#include <gtest/gtest.h>
#include <pb_decode.h>

#include <limits>

using Sparkplug::DataType;
using Sparkplug::Metric;
using Sparkplug::Payload;

namespace {

Metric MakeMetric(const QString& name, DataType type, const QVariant& value)
{
    Metric metric;
    metric.name = name;
    metric.dataType = type;
    metric.value = value;
    return metric;
}

void ExpectSameValue(const QVariant& actual, const QVariant& expected)
{
    EXPECT_EQ(actual.metaType(), expected.metaType()) << actual.typeName();
    EXPECT_EQ(actual, expected);
}

Payload DecodeOrFail(const QByteArray& bytes)
{
    const std::optional<Payload> payload = Sparkplug::DecodePayload(bytes);
    EXPECT_TRUE(payload.has_value());
    return payload.value_or(Payload{});
}

struct ValueCase {
    DataType type;
    QVariant value;
};

// Every scalar type at the values most likely to be cut or sign-extended wrongly.
const QList<ValueCase> kValueCases = {
    {DataType::Int8, QVariant::fromValue(qlonglong(-128))},
    {DataType::Int8, QVariant::fromValue(qlonglong(127))},
    {DataType::Int16, QVariant::fromValue(qlonglong(-32768))},
    {DataType::Int32, QVariant::fromValue(qlonglong(std::numeric_limits<qint32>::min()))},
    {DataType::Int32, QVariant::fromValue(qlonglong(-1))},
    {DataType::Int64, QVariant::fromValue(std::numeric_limits<qlonglong>::min())},
    {DataType::UInt8, QVariant::fromValue(qulonglong(255))},
    {DataType::UInt16, QVariant::fromValue(qulonglong(65535))},
    {DataType::UInt32, QVariant::fromValue(qulonglong(4294967295ull))},
    {DataType::UInt64, QVariant::fromValue(std::numeric_limits<qulonglong>::max())},
    {DataType::Float, QVariant::fromValue(1.5f)},
    {DataType::Double, QVariant::fromValue(-2.25e300)},
    {DataType::Boolean, QVariant::fromValue(true)},
    {DataType::Boolean, QVariant::fromValue(false)},
    {DataType::String, QVariant::fromValue(QStringLiteral("Tank \u00e9 \u2713"))},
    {DataType::String, QVariant::fromValue(QString())},
    {DataType::DateTime, QVariant::fromValue(qulonglong(1765700000123ull))},
    {DataType::Text, QVariant::fromValue(QStringLiteral("free text"))},
    {DataType::UUID, QVariant::fromValue(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"))},
};

TEST(SparkplugPayload, EveryScalarTypeSurvivesARoundTrip)
{
    Payload payload;
    payload.timestamp = 1765700000000ull;
    payload.seq = 255;
    quint64 alias = 1;
    for (const ValueCase& entry : kValueCases) {
        Metric metric = MakeMetric(QStringLiteral("m%1").arg(alias), entry.type, entry.value);
        metric.alias = alias++;
        metric.timestamp = 1765700000000ull + alias;
        payload.metrics.append(metric);
    }

    const Payload decoded = DecodeOrFail(Sparkplug::EncodePayload(payload));

    EXPECT_EQ(decoded.timestamp, payload.timestamp);
    EXPECT_EQ(decoded.seq, payload.seq);
    ASSERT_EQ(decoded.metrics.size(), payload.metrics.size());
    for (qsizetype index = 0; index < payload.metrics.size(); ++index) {
        const Metric& sent = payload.metrics.at(index);
        const Metric& got = decoded.metrics.at(index);
        SCOPED_TRACE(sent.name.toStdString());
        EXPECT_EQ(got.name, sent.name);
        EXPECT_EQ(got.alias, sent.alias);
        EXPECT_EQ(got.timestamp, sent.timestamp);
        EXPECT_EQ(got.dataType, sent.dataType);
        EXPECT_FALSE(got.isNull);
        ExpectSameValue(got.value, sent.value);
    }
}

// The generated descriptors use pointer fields, which only a runtime built
// with dynamic allocation can fill; this fails if library and header disagree.
TEST(SparkplugPayload, NanopbRuntimeAllocatesAndReleasesPointerFields)
{
    Payload payload;
    for (int index = 0; index < 300; ++index) {
        payload.metrics.append(MakeMetric(QStringLiteral("metric %1").arg(index), DataType::String,
                                          QStringLiteral("value %1").arg(index)));
    }
    const QByteArray bytes = Sparkplug::EncodePayload(payload);
    ASSERT_FALSE(bytes.isEmpty());

    org_eclipse_tahu_protobuf_Payload message{};
    pb_istream_t stream =
        pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(bytes.constData()), bytes.size());
    ASSERT_TRUE(pb_decode(&stream, org_eclipse_tahu_protobuf_Payload_fields, &message))
        << PB_GET_ERROR(&stream);
    ASSERT_EQ(message.metrics_count, 300);
    ASSERT_NE(message.metrics, nullptr);
    EXPECT_STREQ(message.metrics[299].name, "metric 299");
    EXPECT_STREQ(message.metrics[299].value.string_value, "value 299");

    pb_release(org_eclipse_tahu_protobuf_Payload_fields, &message);
    EXPECT_EQ(message.metrics, nullptr);
    EXPECT_EQ(message.metrics_count, 0);
}

TEST(SparkplugPayload, IntegersAreSignExtendedOnlyForSignedTypes)
{
    using namespace ProtobufWire;
    const struct {
        quint32 type;
        quint64 raw;
        QVariant expected;
    } cases[] = {
        {1, 0xFF, QVariant::fromValue(qlonglong(-1))},
        {2, 0xFFFF, QVariant::fromValue(qlonglong(-1))},
        {3, 0x80000000, QVariant::fromValue(qlonglong(std::numeric_limits<qint32>::min()))},
        {4, 0xFFFFFFFFFFFFFFFFull, QVariant::fromValue(qlonglong(-1))},
        {5, 0xFF, QVariant::fromValue(qulonglong(255))},
        {0, 0xFF, QVariant::fromValue(qulonglong(255))},
        {13, 0xFFFFFFFFFFFFFFFFull, QVariant::fromValue(std::numeric_limits<qulonglong>::max())},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.type);
        QByteArray body = BytesField(1, "n");
        if (entry.type != 0) {
            body += VarintField(4, entry.type);
        }
        body += VarintField(entry.raw > 0xFFFFFFFFull ? 11 : 10, entry.raw);
        const Payload decoded = DecodeOrFail(MetricField(body));
        ASSERT_EQ(decoded.metrics.size(), 1);
        EXPECT_FALSE(decoded.metrics.first().isNull);
        ExpectSameValue(decoded.metrics.first().value, entry.expected);
    }
}

TEST(SparkplugPayload, MetricWithoutValueOrMarkedNullDecodesAsNull)
{
    using namespace ProtobufWire;
    const QByteArray nameOnly = MetricField(BytesField(1, "Pump"));
    const QByteArray markedNull =
        MetricField(BytesField(1, "Pump") + VarintField(4, 10) + VarintField(7, 1) + Key(13, 1) + QByteArray(8, '\0'));

    for (const QByteArray& bytes : {nameOnly, markedNull}) {
        const Payload decoded = DecodeOrFail(bytes);
        ASSERT_EQ(decoded.metrics.size(), 1);
        EXPECT_EQ(decoded.metrics.first().name, QStringLiteral("Pump"));
        EXPECT_TRUE(decoded.metrics.first().isNull);
    }
    EXPECT_FALSE(DecodeOrFail(nameOnly).metrics.first().value.isValid());
}

TEST(SparkplugPayload, UnknownOrNullMetricsAreWrittenAsNullWithoutValue)
{
    using namespace ProtobufWire;
    Metric untyped = MakeMetric(QStringLiteral("a"), DataType::Unknown, 5);
    Metric nullDouble = MakeMetric(QStringLiteral("b"), DataType::Double, 5.0);
    nullDouble.isNull = true;
    Metric dataSet = MakeMetric(QStringLiteral("c"), static_cast<DataType>(16), 5);

    Payload payload;
    payload.metrics = {untyped, nullDouble, dataSet};
    const QByteArray expected = MetricField(BytesField(1, "a") + VarintField(7, 1))
        + MetricField(BytesField(1, "b") + VarintField(4, 10) + VarintField(7, 1))
        + MetricField(BytesField(1, "c") + VarintField(4, 16) + VarintField(7, 1));
    EXPECT_EQ(Sparkplug::EncodePayload(payload).toHex(), expected.toHex());
}

TEST(SparkplugPayload, ValuesAreConvertedAndCutToTheWireField)
{
    using namespace ProtobufWire;
    Payload payload;
    payload.metrics = {
        MakeMetric({}, DataType::Int32, QVariant::fromValue(qlonglong(-1))),
        MakeMetric({}, DataType::UInt8, QVariant::fromValue(qulonglong(0x1FFFFFFFFull))),
        MakeMetric({}, DataType::Int16, QStringLiteral("not a number")),
    };
    const QByteArray expected = MetricField(VarintField(4, 3) + VarintField(10, 0xFFFFFFFF))
        + MetricField(VarintField(4, 5) + VarintField(10, 0xFFFFFFFF))
        + MetricField(VarintField(4, 2) + VarintField(10, 0));
    EXPECT_EQ(Sparkplug::EncodePayload(payload).toHex(), expected.toHex());
}

TEST(SparkplugPayload, EmptyPayloadEncodesToNothingAndDecodesBack)
{
    EXPECT_TRUE(Sparkplug::EncodePayload(Payload{}).isEmpty());
    const Payload decoded = DecodeOrFail(QByteArray());
    EXPECT_FALSE(decoded.timestamp.has_value());
    EXPECT_FALSE(decoded.seq.has_value());
    EXPECT_TRUE(decoded.metrics.isEmpty());
}

TEST(SparkplugPayload, WrongWireTypeForAKnownFieldIsRefused)
{
    using namespace ProtobufWire;
    // A metric name sent as a varint passes the pre-scan but not the decoder.
    EXPECT_FALSE(Sparkplug::DecodePayload(MetricField(VarintField(1, 5))).has_value());
}

TEST(SparkplugPayload, ScalarTypesAreOneToFifteen)
{
    EXPECT_FALSE(Sparkplug::IsScalarType(DataType::Unknown));
    EXPECT_TRUE(Sparkplug::IsScalarType(DataType::Int8));
    EXPECT_TRUE(Sparkplug::IsScalarType(DataType::UUID));
    EXPECT_FALSE(Sparkplug::IsScalarType(static_cast<DataType>(16)));
}

}  // namespace

#include "protobuf_wire.h"
#include "sparkplug_payload.h"

#include <gtest/gtest.h>

using namespace ProtobufWire;

namespace {

const QByteArray kNameField = BytesField(1, "Level");

// A top-level uuid field (4) padded so the whole message is exactly size bytes.
QByteArray MessageOfSize(qsizetype size)
{
    // key (1 byte) + length varint (3 bytes for lengths >= 16384)
    return BytesField(4, QByteArray(size - 4, 'x'));
}

QByteArray Metrics(int count)
{
    QByteArray out;
    for (int index = 0; index < count; ++index) {
        out += MetricField(VarintField(2, index + 1) + VarintField(4, 3) + VarintField(10, 7));
    }
    return out;
}

struct ScanCase {
    const char* label;
    QByteArray bytes;
    bool accepted;
};

TEST(SparkplugPayloadBound, AcceptsOrRefusesTheWireStructure)
{
    const QByteArray elevenByteVarint = QByteArray(10, '\xFF') + QByteArray(1, '\x01');
    const QByteArray tenBytesHighBitLast = QByteArray(10, '\xFF');
    const QByteArray tenBytesMaximum = QByteArray(9, '\xFF') + QByteArray(1, '\x01');
    const QByteArray lengthPastMetric = Key(2, 2) + Varint(4) + Key(1, 2) + Varint(5) + "ab" + QByteArray(8, 'z');

    const QList<ScanCase> cases = {
        {"empty payload", QByteArray(), true},
        {"exactly 65,536 bytes", MessageOfSize(65536), true},
        {"65,537 bytes", MessageOfSize(65537), false},
        {"1,024 metrics", Metrics(1024), true},
        {"1,025 metrics", Metrics(1025), false},
        {"truncated top-level key", QByteArray(1, '\x80'), false},
        {"truncated key inside a metric", MetricField(kNameField + QByteArray(1, '\x80')), false},
        {"length past the payload", Key(4, 2) + Varint(10) + "abc", false},
        {"length past its metric", lengthPastMetric, false},
        {"group wire type at top level", Key(7, 3), false},
        {"group wire type inside a metric", MetricField(kNameField + Key(5, 3)), false},
        {"end-group wire type inside a metric", MetricField(kNameField + Key(5, 4)), false},
        {"reserved wire type 6", Key(9, 6) + Varint(1), false},
        {"field number 0", Varint(2) + Varint(0), false},
        {"field number 0 inside a metric", MetricField(kNameField + Varint(0) + Varint(0)), false},
        {"key of 2^32", Varint(1ull << 32) + Varint(0), false},
        {"key of 2^32 inside a metric", MetricField(Varint(1ull << 32) + Varint(0)), false},
        {"largest key within 32 bits", Varint(0xFFFFFFF8ull) + Varint(0), true},
        {"metrics field as a varint", VarintField(2, 1), false},
        {"metrics field as fixed32", Key(2, 5) + QByteArray(4, '\0'), false},
        {"fixed64 short of 8 bytes", Key(1, 1) + QByteArray(7, '\0'), false},
        {"fixed32 short of 4 bytes", MetricField(Key(12, 5) + QByteArray(3, '\0')), false},
        {"varint of 11 bytes", Key(1, 0) + elevenByteVarint, false},
        {"10-byte varint with high bit on its last byte", Key(1, 0) + tenBytesHighBitLast, false},
        {"10-byte varint of the largest value", Key(1, 0) + tenBytesMaximum, true},
        {"unknown top-level field", BytesField(99, "whatever") + Metrics(1), true},
    };
    for (const ScanCase& entry : cases) {
        SCOPED_TRACE(entry.label);
        EXPECT_EQ(Sparkplug::BoundPayload(entry.bytes).has_value(), entry.accepted);
        if (!entry.accepted) {
            EXPECT_FALSE(Sparkplug::DecodePayload(entry.bytes).has_value());
        }
    }
}

TEST(SparkplugPayloadBound, MetricCountLimitHoldsThroughTheDecoder)
{
    const std::optional<Sparkplug::Payload> decoded = Sparkplug::DecodePayload(Metrics(1024));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->metrics.size(), 1024);
    EXPECT_EQ(decoded->metrics.last().alias, 1024u);
    EXPECT_FALSE(Sparkplug::DecodePayload(Metrics(1025)).has_value());
}

TEST(SparkplugPayloadBound, NestedStructuresAreLeftOutOfMetrics)
{
    const QByteArray kept = kNameField + VarintField(2, 9) + VarintField(4, 3) + VarintField(10, 42);
    const struct {
        const char* label;
        QByteArray field;
    } nested[] = {
        {"metadata", BytesField(8, BytesField(2, "text/plain"))},
        {"properties", BytesField(9, BytesField(1, "engUnit"))},
        {"data set", BytesField(17, VarintField(1, 2) + BytesField(2, "col"))},
        {"template", BytesField(18, BytesField(1, "v1") + MetricField(kNameField))},
        {"extension", BytesField(19, QByteArray())},
    };
    for (const auto& entry : nested) {
        SCOPED_TRACE(entry.label);
        const QByteArray input = VarintField(1, 1000) + MetricField(entry.field + kept) + VarintField(3, 4);

        const std::optional<QByteArray> bounded = Sparkplug::BoundPayload(input);
        ASSERT_TRUE(bounded.has_value());
        EXPECT_EQ(bounded->toHex(), (VarintField(1, 1000) + MetricField(kept) + VarintField(3, 4)).toHex());

        const std::optional<Sparkplug::Payload> decoded = Sparkplug::DecodePayload(input);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->metrics.size(), 1);
        const Sparkplug::Metric& metric = decoded->metrics.first();
        EXPECT_EQ(metric.name, QStringLiteral("Level"));
        EXPECT_EQ(metric.alias, 9u);
        EXPECT_EQ(metric.dataType, Sparkplug::DataType::Int32);
        EXPECT_EQ(metric.value, QVariant::fromValue(qlonglong(42)));
        EXPECT_EQ(decoded->seq, 4u);
    }
}

TEST(SparkplugPayloadBound, UnknownTopLevelFieldsPassUnchanged)
{
    const QByteArray unknown = BytesField(99, "whatever") + VarintField(100, 5);
    const QByteArray input = unknown + MetricField(kNameField) + VarintField(3, 7);
    EXPECT_EQ(Sparkplug::BoundPayload(input), input);

    const std::optional<Sparkplug::Payload> decoded = Sparkplug::DecodePayload(input);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->seq, 7u);
    ASSERT_EQ(decoded->metrics.size(), 1);
    EXPECT_EQ(decoded->metrics.first().name, QStringLiteral("Level"));
}

}  // namespace

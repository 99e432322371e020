#include "sparkplug_metric_codec.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

using Sparkplug::DataType;
using SparkplugMetricCodec::ParseValue;

namespace {

struct ParseCase {
    DataType type;
    QString text;
    QVariant expected;  // invalid: the text is refused
};

QVariant Signed(qlonglong value) { return QVariant::fromValue(value); }
QVariant Unsigned(qulonglong value) { return QVariant::fromValue(value); }

const QVariant kRefused;

TEST(SparkplugMetricCodec, ParsesValueTextsByType)
{
    const QList<ParseCase> cases = {
        {DataType::Int8, QStringLiteral("127"), Signed(127)},
        {DataType::Int8, QStringLiteral("  127 "), Signed(127)},
        {DataType::Int8, QStringLiteral("128"), kRefused},
        {DataType::Int8, QStringLiteral("-128"), Signed(-128)},
        {DataType::Int8, QStringLiteral("-129"), kRefused},
        {DataType::Int8, QStringLiteral("12.0"), Signed(12)},
        {DataType::Int8, QStringLiteral("1e2"), Signed(100)},
        {DataType::Int8, QStringLiteral("12.5"), kRefused},
        {DataType::Int8, QString(), kRefused},
        {DataType::Int16, QStringLiteral("-32768"), Signed(-32768)},
        {DataType::Int16, QStringLiteral("32768"), kRefused},
        {DataType::Int32, QStringLiteral("2147483647"), Signed(2147483647)},
        {DataType::Int32, QStringLiteral("2147483648"), kRefused},
        {DataType::Int32, QStringLiteral("1,000"), kRefused},
        {DataType::Int32, QStringLiteral("abc"), kRefused},
        {DataType::Int64, QStringLiteral("-9223372036854775808"), Signed(std::numeric_limits<qlonglong>::min())},
        {DataType::Int64, QStringLiteral("9223372036854775808"), kRefused},
        {DataType::Int64, QStringLiteral("1e300"), kRefused},
        {DataType::UInt8, QStringLiteral("255"), Unsigned(255)},
        {DataType::UInt8, QStringLiteral("256"), kRefused},
        {DataType::UInt8, QStringLiteral("-1"), kRefused},
        {DataType::UInt16, QStringLiteral("65535"), Unsigned(65535)},
        {DataType::UInt32, QStringLiteral("4294967295"), Unsigned(4294967295ull)},
        {DataType::UInt32, QStringLiteral("4294967296"), kRefused},
        {DataType::UInt64, QStringLiteral("18446744073709551615"), Unsigned(std::numeric_limits<qulonglong>::max())},
        {DataType::UInt64, QStringLiteral("1.8e19"), kRefused},
        {DataType::UInt64, QStringLiteral("9007199254740992.0"), Unsigned(9007199254740992ull)},
        {DataType::Float, QStringLiteral("3.4e38"), QVariant::fromValue(3.4e38f)},
        {DataType::Float, QStringLiteral("3.5e38"), kRefused},
        {DataType::Float, QStringLiteral("-3.5e38"), kRefused},
        {DataType::Float, QStringLiteral("inf"), kRefused},
        {DataType::Float, QStringLiteral(" 0.1 "), QVariant::fromValue(0.1f)},
        {DataType::Double, QStringLiteral("3.5e38"), QVariant::fromValue(3.5e38)},
        {DataType::Double, QStringLiteral("-0.25"), QVariant::fromValue(-0.25)},
        {DataType::Boolean, QStringLiteral("ON"), QVariant::fromValue(true)},
        {DataType::Boolean, QStringLiteral("True"), QVariant::fromValue(true)},
        {DataType::Boolean, QStringLiteral("off"), QVariant::fromValue(false)},
        {DataType::Boolean, QStringLiteral("2"), QVariant::fromValue(true)},
        {DataType::Boolean, QStringLiteral("-0.5"), QVariant::fromValue(true)},
        {DataType::Boolean, QStringLiteral("0"), QVariant::fromValue(false)},
        {DataType::Boolean, QStringLiteral("yes"), kRefused},
        {DataType::DateTime, QStringLiteral("1765700000123"), Unsigned(1765700000123ull)},
        {DataType::DateTime, QStringLiteral("2025-12-14T08:13:20.123Z"), Unsigned(1765700000123ull)},
        {DataType::DateTime, QStringLiteral("2025-12-14T08:13:20Z"), Unsigned(1765700000000ull)},
        {DataType::DateTime, QStringLiteral("1969-12-31T23:59:59Z"), kRefused},
        {DataType::DateTime, QStringLiteral("-5"), kRefused},
        {DataType::DateTime, QStringLiteral("yesterday"), kRefused},
        {DataType::String, QStringLiteral("  padded  "), QStringLiteral("  padded  ")},
        {DataType::String, QString(), QString()},
        {DataType::Text, QStringLiteral("x"), kRefused},
        {DataType::Unknown, QStringLiteral("1"), kRefused},
    };
    for (const ParseCase& entry : cases) {
        SCOPED_TRACE(QStringLiteral("%1 as %2").arg(entry.text, SparkplugMetricCodec::DataTypeName(entry.type))
                         .toStdString());
        const QVariant untouched = QStringLiteral("untouched");
        QVariant out = untouched;
        QString error;
        const bool accepted = entry.expected.isValid();
        EXPECT_EQ(ParseValue(entry.text, entry.type, &out, &error), accepted);
        if (accepted) {
            EXPECT_EQ(out.metaType(), entry.expected.metaType()) << out.typeName();
            EXPECT_EQ(out, entry.expected);
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_EQ(out, untouched);
            EXPECT_EQ(error, QStringLiteral("\"%1\" is not a valid %2 value")
                                 .arg(entry.text, SparkplugMetricCodec::DataTypeName(entry.type)));
        }
    }
}

TEST(SparkplugMetricCodec, DoubleAlwaysWritesItsConversion)
{
    QVariant out = 5.0;
    QString error;
    EXPECT_FALSE(ParseValue(QStringLiteral("not a number"), DataType::Double, &out, &error));
    EXPECT_EQ(out, QVariant::fromValue(0.0));
    EXPECT_EQ(error, QStringLiteral("\"not a number\" is not a valid Double value"));
    EXPECT_FALSE(ParseValue(QStringLiteral("x"), DataType::Int8, &out, nullptr));
}

TEST(SparkplugMetricCodec, DateTimeWithoutZoneIsLocalTime)
{
    QVariant out;
    ASSERT_TRUE(ParseValue(QStringLiteral("2025-06-01T12:00:00"), DataType::DateTime, &out, nullptr));
    const QDateTime local(QDate(2025, 6, 1), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(out, QVariant::fromValue(static_cast<qulonglong>(local.toMSecsSinceEpoch())));
}

TEST(SparkplugMetricCodec, NamesTheThirteenOfferedTypes)
{
    const QStringList names = SparkplugMetricCodec::DataTypes();
    EXPECT_EQ(names, (QStringList{"Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64",
                                  "Float", "Double", "Boolean", "String", "DateTime"}));
    for (int number = 1; number <= 13; ++number) {
        const auto type = static_cast<DataType>(number);
        EXPECT_EQ(SparkplugMetricCodec::DataTypeFromName(SparkplugMetricCodec::DataTypeName(type)), type);
    }
    EXPECT_EQ(SparkplugMetricCodec::DataTypeName(DataType::Unknown), QStringLiteral("Unknown"));
    EXPECT_EQ(SparkplugMetricCodec::DataTypeName(DataType::Text), QStringLiteral("Unknown"));
    EXPECT_EQ(SparkplugMetricCodec::DataTypeFromName(QStringLiteral("double")), DataType::Double);
    EXPECT_EQ(SparkplugMetricCodec::DataTypeFromName(QStringLiteral("  int32 ")), DataType::Int32);
    EXPECT_EQ(SparkplugMetricCodec::DataTypeFromName(QStringLiteral("Text")), DataType::Unknown);
    EXPECT_EQ(SparkplugMetricCodec::DataTypeFromName(QString()), DataType::Unknown);
}

}  // namespace

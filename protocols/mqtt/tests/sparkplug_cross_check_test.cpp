// Cross-checks the payload codec against the independent sparkplug-payload
// implementation (Node.js), one of the npm test peers.
#include "npm_peers.h"
#include "sparkplug_payload.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <limits>

using Sparkplug::DataType;
using Sparkplug::Metric;
using Sparkplug::Payload;

namespace {

constexpr int kNodeTimeoutMs = 20000;

// Runs the cross-check script with one JSON request; fails the test on a
// missing peer and on any process or JSON error.
QJsonObject RunNode(const char* operation, const QJsonObject& request)
{
    if (const std::string missing = MissingNpmPeers(); !missing.empty()) {
        ADD_FAILURE() << missing;
        return {};
    }
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(KORVANE_SPARKPLUG_NPM_MODULES));
    node.setProcessEnvironment(environment);
    node.start(QStringLiteral("node"),
               {QStringLiteral(KV_CROSS_CHECK_SCRIPT), QString::fromLatin1(operation)});
    if (!node.waitForStarted(kNodeTimeoutMs)) {
        ADD_FAILURE() << "node did not start: " << node.errorString().toStdString();
        return {};
    }
    node.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    node.closeWriteChannel();
    if (!node.waitForFinished(kNodeTimeoutMs)) {
        node.kill();
        node.waitForFinished(kNodeTimeoutMs);
        ADD_FAILURE() << "node did not finish in time";
        return {};
    }
    const QByteArray errors = node.readAllStandardError();
    EXPECT_EQ(node.exitCode(), 0) << errors.toStdString();
    QJsonParseError parseError;
    const QJsonDocument answer = QJsonDocument::fromJson(node.readAllStandardOutput(), &parseError);
    EXPECT_EQ(parseError.error, QJsonParseError::NoError) << errors.toStdString();
    return answer.object();
}

Metric MakeMetric(const QString& name, DataType type, const QVariant& value)
{
    Metric metric;
    metric.name = name;
    metric.dataType = type;
    metric.value = value;
    return metric;
}

// Type names as sparkplug-payload spells them, indexed by type number.
QString TypeName(DataType type)
{
    static const QStringList kNames = {QString(), QStringLiteral("Int8"), QStringLiteral("Int16"),
        QStringLiteral("Int32"), QStringLiteral("Int64"), QStringLiteral("UInt8"), QStringLiteral("UInt16"),
        QStringLiteral("UInt32"), QStringLiteral("UInt64"), QStringLiteral("Float"), QStringLiteral("Double"),
        QStringLiteral("Boolean"), QStringLiteral("String"), QStringLiteral("DateTime"), QStringLiteral("Text"),
        QStringLiteral("UUID")};
    return kNames.value(static_cast<int>(type));
}

// The value as the script reports it: integers as decimal text, the rest as
// JSON scalars.
QJsonValue ExpectedJson(const Metric& metric)
{
    switch (metric.dataType) {
    case DataType::Float:
    case DataType::Double:
        return metric.value.toDouble();
    case DataType::Boolean:
        return metric.value.toBool();
    default:
        return metric.value.toString();
    }
}

const QList<Metric> kTypedMetrics = {
    MakeMetric(QStringLiteral("int8"), DataType::Int8, QVariant::fromValue(qlonglong(-128))),
    MakeMetric(QStringLiteral("int16"), DataType::Int16, QVariant::fromValue(qlonglong(-32768))),
    MakeMetric(QStringLiteral("int32"), DataType::Int32, QVariant::fromValue(qlonglong(-2147483647 - 1))),
    MakeMetric(QStringLiteral("int64"), DataType::Int64,
               QVariant::fromValue(std::numeric_limits<qlonglong>::min())),
    MakeMetric(QStringLiteral("uint8"), DataType::UInt8, QVariant::fromValue(qulonglong(255))),
    MakeMetric(QStringLiteral("uint16"), DataType::UInt16, QVariant::fromValue(qulonglong(65535))),
    MakeMetric(QStringLiteral("uint32"), DataType::UInt32, QVariant::fromValue(qulonglong(4294967295ull))),
    MakeMetric(QStringLiteral("uint64"), DataType::UInt64,
               QVariant::fromValue(std::numeric_limits<qulonglong>::max())),
    MakeMetric(QStringLiteral("float"), DataType::Float, QVariant::fromValue(0.25f)),
    MakeMetric(QStringLiteral("double"), DataType::Double, QVariant::fromValue(-1.0e300)),
    MakeMetric(QStringLiteral("boolean"), DataType::Boolean, QVariant::fromValue(true)),
    MakeMetric(QStringLiteral("string"), DataType::String, QStringLiteral("\u00e9t\u00e9 \u2713")),
    MakeMetric(QStringLiteral("datetime"), DataType::DateTime, QVariant::fromValue(qulonglong(1765700000123ull))),
    MakeMetric(QStringLiteral("text"), DataType::Text, QStringLiteral("line one")),
    MakeMetric(QStringLiteral("uuid"), DataType::UUID, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")),
};

TEST(SparkplugCrossCheck, IndependentDecoderReadsWhatWeEncode)
{
    Payload payload;
    payload.timestamp = 1765700000000ull;
    payload.seq = 42;
    payload.metrics = kTypedMetrics;
    for (qsizetype index = 0; index < payload.metrics.size(); ++index) {
        payload.metrics[index].alias = static_cast<quint64>(index + 1);
        payload.metrics[index].timestamp = 1765700000000ull + static_cast<quint64>(index);
    }
    Metric nullMetric = MakeMetric(QStringLiteral("null double"), DataType::Double, 1.0);
    nullMetric.isNull = true;
    payload.metrics.append(nullMetric);

    const QByteArray encoded = Sparkplug::EncodePayload(payload);
    const QJsonObject answer =
        RunNode("decode", {{QStringLiteral("payload"), QString::fromLatin1(encoded.toBase64())}});
    const QJsonObject decoded = answer.value(QStringLiteral("sparkplug")).toObject();
    const QJsonArray wire = answer.value(QStringLiteral("wire")).toObject().value(QStringLiteral("metrics")).toArray();

    EXPECT_EQ(decoded.value(QStringLiteral("timestamp")).toString(), QStringLiteral("1765700000000"));
    EXPECT_EQ(decoded.value(QStringLiteral("seq")).toString(), QStringLiteral("42"));
    const QJsonArray metrics = decoded.value(QStringLiteral("metrics")).toArray();
    ASSERT_EQ(metrics.size(), payload.metrics.size());
    for (qsizetype index = 0; index < kTypedMetrics.size(); ++index) {
        const Metric& sent = payload.metrics.at(index);
        const QJsonObject got = metrics.at(index).toObject();
        SCOPED_TRACE(sent.name.toStdString());
        EXPECT_EQ(got.value(QStringLiteral("name")).toString(), sent.name);
        EXPECT_EQ(got.value(QStringLiteral("alias")).toString(), QString::number(*sent.alias));
        EXPECT_EQ(got.value(QStringLiteral("timestamp")).toString(), QString::number(*sent.timestamp));
        EXPECT_EQ(got.value(QStringLiteral("type")).toString(), TypeName(sent.dataType));
        EXPECT_EQ(wire.at(index).toObject().value(QStringLiteral("datatype")).toInt(),
                  static_cast<int>(sent.dataType));
        if (sent.dataType == DataType::UInt32) {
            // sparkplug-payload reads UInt32 from long_value; the wire carries it
            // in int_value as the standard's type table says, so look there.
            EXPECT_EQ(wire.at(index).toObject().value(QStringLiteral("intValue")).toDouble(), 4294967295.0);
            continue;
        }
        EXPECT_EQ(got.value(QStringLiteral("value")), ExpectedJson(sent));
    }
    const QJsonObject nullGot = metrics.last().toObject();
    EXPECT_EQ(nullGot.value(QStringLiteral("name")).toString(), QStringLiteral("null double"));
    EXPECT_TRUE(nullGot.value(QStringLiteral("value")).isNull());
}

TEST(SparkplugCrossCheck, WeDecodeWhatTheIndependentEncoderWrites)
{
    QJsonArray described;
    for (qsizetype index = 0; index < kTypedMetrics.size(); ++index) {
        const Metric& metric = kTypedMetrics.at(index);
        described.append(QJsonObject{
            {QStringLiteral("name"), metric.name},
            {QStringLiteral("type"), TypeName(metric.dataType)},
            {QStringLiteral("value"), ExpectedJson(metric)},
            {QStringLiteral("alias"), QString::number(index + 1)},
            {QStringLiteral("timestamp"), QString::number(1765700000000ull + static_cast<quint64>(index))},
        });
    }
    // Nested structures that the pre-scan must strip while keeping the metric.
    described.append(QJsonObject{
        {QStringLiteral("name"), QStringLiteral("with extras")},
        {QStringLiteral("type"), QStringLiteral("Int32")},
        {QStringLiteral("value"), QStringLiteral("7")},
        {QStringLiteral("properties"), QJsonObject{{QStringLiteral("engUnit"),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("String")}, {QStringLiteral("value"), QStringLiteral("m")}}}}},
        {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("contentType"), QStringLiteral("text/plain")}}},
    });
    described.append(QJsonObject{
        {QStringLiteral("name"), QStringLiteral("a template")},
        {QStringLiteral("type"), QStringLiteral("Template")},
        {QStringLiteral("value"), QJsonObject{
            {QStringLiteral("version"), QStringLiteral("v1")},
            {QStringLiteral("templateRef"), QStringLiteral("Motor")},
            {QStringLiteral("isDefinition"), false},
            {QStringLiteral("metrics"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("rpm")},
                {QStringLiteral("type"), QStringLiteral("Int32")}, {QStringLiteral("value"), 1}}}},
            {QStringLiteral("parameters"), QJsonArray{}}}},
    });
    described.append(QJsonObject{
        {QStringLiteral("name"), QStringLiteral("a data set")},
        {QStringLiteral("type"), QStringLiteral("DataSet")},
        {QStringLiteral("value"), QJsonObject{
            {QStringLiteral("numOfColumns"), 1},
            {QStringLiteral("columns"), QJsonArray{QStringLiteral("c")}},
            {QStringLiteral("types"), QJsonArray{QStringLiteral("Int32")}},
            {QStringLiteral("rows"), QJsonArray{QJsonArray{5}, QJsonArray{6}}}}},
    });
    described.append(QJsonObject{
        {QStringLiteral("name"), QStringLiteral("nothing yet")},
        {QStringLiteral("type"), QStringLiteral("Double")},
        {QStringLiteral("value"), QJsonValue::Null},
    });

    const QJsonObject answer = RunNode("encode", {
        {QStringLiteral("timestamp"), QStringLiteral("1765700000999")},
        {QStringLiteral("seq"), QStringLiteral("255")},
        {QStringLiteral("metrics"), described},
    });
    const QByteArray bytes = QByteArray::fromBase64(answer.value(QStringLiteral("payload")).toString().toLatin1());
    ASSERT_FALSE(bytes.isEmpty());

    const std::optional<Payload> decoded = Sparkplug::DecodePayload(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->timestamp, 1765700000999ull);
    EXPECT_EQ(decoded->seq, 255u);
    ASSERT_EQ(decoded->metrics.size(), kTypedMetrics.size() + 4);
    for (qsizetype index = 0; index < kTypedMetrics.size(); ++index) {
        const Metric& sent = kTypedMetrics.at(index);
        const Metric& got = decoded->metrics.at(index);
        SCOPED_TRACE(sent.name.toStdString());
        EXPECT_EQ(got.name, sent.name);
        EXPECT_EQ(got.alias, static_cast<quint64>(index + 1));
        EXPECT_EQ(got.timestamp, 1765700000000ull + static_cast<quint64>(index));
        EXPECT_EQ(got.dataType, sent.dataType);
        EXPECT_FALSE(got.isNull);
        EXPECT_EQ(got.value.metaType(), sent.value.metaType()) << got.value.typeName();
        EXPECT_EQ(got.value, sent.value);
    }
    const Metric& extras = decoded->metrics.at(kTypedMetrics.size());
    EXPECT_EQ(extras.name, QStringLiteral("with extras"));
    EXPECT_EQ(extras.value, QVariant::fromValue(qlonglong(7)));
    for (qsizetype index = kTypedMetrics.size() + 1; index < decoded->metrics.size(); ++index) {
        const Metric& got = decoded->metrics.at(index);
        SCOPED_TRACE(got.name.toStdString());
        EXPECT_TRUE(got.isNull);
        EXPECT_FALSE(got.value.isValid());
    }
    EXPECT_EQ(decoded->metrics.at(kTypedMetrics.size() + 1).dataType, static_cast<DataType>(19));
    EXPECT_EQ(decoded->metrics.at(kTypedMetrics.size() + 2).dataType, static_cast<DataType>(16));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

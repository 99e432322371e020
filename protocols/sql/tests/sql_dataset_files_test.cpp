// The dataset files and the timestamp reading, without a database: the
// binary file checked by an independent Python reader, the JSON file read
// back, and failed writes that must leave the earlier file in place.
#include "dataset_number.h"
#include "dataset_reading.h"
#include "dataset_timestamp.h"
#include "dataset_writer.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <signal.h>
#include <sys/resource.h>

namespace {

const qint64 kMay1At10 = QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch();
const QJsonObject kHeader{{"protocol", "Line 1"}, {"generatedAtUtc", "2024-05-02T00:00:00.000Z"},
                          {"pastDataDays", 30}, {"frequency", "Daily"}};

TEST(DatasetTimestampMs, ReadsTheCommonIsoFormsAsUtcAndAppliesOffsets)
{
    const struct {
        QVariant value;
        qint64 expected;
    } cases[] = {
        {"2024-05-01T10:00:00Z", kMay1At10},
        {"2024-05-01 10:00:00", kMay1At10},
        {"2024-05-01T10:00:00.000", kMay1At10},
        {"2024-05-01T10:00:00.", kMay1At10},
        {"2024-05-01T10:00:00.1239Z", kMay1At10 + 123},
        {"2024-05-01T10:00:00.5", kMay1At10 + 500},
        {"2024-05-01T12:00:00+02:00", kMay1At10},
        {"2024-05-01T07:30:00-02:30", kMay1At10},
        {"2024-05-01T12:00:00.250+02:00", kMay1At10 + 250},
        {"2024-02-30T10:00:00Z", -1},
        {"1714557600", -1},
        {"n/a", -1},
        {QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone(7200)), kMay1At10},
        {QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()), kMay1At10},
        {QDateTime(QDate(2024, 5, 1), QTime(10, 0)), kMay1At10},  // no zone of its own: read as UTC
        {QDateTime(), -1},
        {"", 77},
        {"   ", 77},
        {QVariant(), 77},
    };
    for (const auto& test : cases)
        EXPECT_EQ(DatasetTimestampMs(test.value, 77), test.expected) << test.value.toString().toStdString();
}

// Offsets take a shortcut past Qt's parser; every one must read as Qt reads it.
TEST(DatasetTimestampMs, OffsetsReadAsQtReadsThem)
{
    for (const QString& sign : {QStringLiteral("+"), QStringLiteral("-")}) {
        for (int hours = 0; hours < 24; ++hours) {
            for (int minutes : {0, 30, 59}) {
                const QString text = QStringLiteral("2024-05-01T10:00:00.125%1%2:%3")
                                         .arg(sign)
                                         .arg(hours, 2, 10, QLatin1Char('0'))
                                         .arg(minutes, 2, 10, QLatin1Char('0'));
                const QDateTime qt = QDateTime::fromString(text, Qt::ISODateWithMs);
                EXPECT_EQ(DatasetTimestampMs(text, 77), qt.isValid() ? qt.toMSecsSinceEpoch() : -1)
                    << text.toStdString();
            }
        }
    }
}

// The quick reading of plain decimals must give exactly what Qt's own
// conversion gives, and leave every other spelling to it.
TEST(DatasetNumber, ReadsTextAsQtConversionReads)
{
    const QStringList texts{"0", "-0", "12.5", "-12.5", "007.25", "0.1", "3.141592653589793238462643383279",
                            "123456789012345678901234567890", "9007199254740993", "1e3", "-2.5E-3", "+4", " 5",
                            "6 ", ".5", "5.", "-", "", "1.2.3", "1,5", "inf", "nan", "0x10", "\u0661",
                            QString(64, QLatin1Char('9')), QString(400, QLatin1Char('9'))};
    const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const QString& text : texts) {
        bool qtOk = false;
        const double qt = text.toDouble(&qtOk);
        bool ok = !qtOk;
        const double number = DecimalTextToDouble(text, &ok);
        ASSERT_EQ(ok, qtOk) << text.toStdString();
        if (!ok)
            continue;  // the locale fallbacks are Qt's own
        EXPECT_TRUE(sameBits(number, qt)) << text.toStdString();
        EXPECT_TRUE(sameBits(DatasetNumber(text).value_or(0.5), qt)) << text.toStdString();
    }
    EXPECT_EQ(DatasetNumber(QVariant(2.75)), 2.75);
    EXPECT_EQ(DatasetNumber(QVariant(qint64(-7))), -7.0);
    EXPECT_FALSE(DatasetNumber(QStringLiteral("twelve")).has_value());
}

class DatasetFiles : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    const QDateTime windowStart = QDateTime(QDate(2024, 4, 1), QTime(0, 0), QTimeZone::utc());
};

// Writes tags of the given row counts (timestamps 1000 + i, values i) and
// finishes the file.
void WriteTags(DatasetWriter& writer, const QDateTime& start, const QList<std::pair<QString, int>>& tags)
{
    QString error;
    writer.SetWindowStart(start);
    ASSERT_TRUE(writer.Open(error)) << error.toStdString();
    for (const auto& [tag, rows] : tags) {
        writer.BeginTag(tag, tag + "_table");
        for (int i = 0; i < rows; ++i)
            writer.AddRow(QDateTime::fromMSecsSinceEpoch(1000 + i, QTimeZone::utc()), i);
        ASSERT_TRUE(writer.EndTag(error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Finish(kHeader, error)) << error.toStdString();
}

TEST_F(DatasetFiles, BinaryChunksLieBackToBackWithTheFooterAfterThem)
{
    BinaryDatasetWriter writer(Path("d.bin"));
    WriteTags(writer, windowStart, {{"a", 50000}, {"b", 50001}, {"empty", 0}, {"c", 3}});
    const QJsonObject read = ReadBinaryDataset(Path("d.bin"));
    ASSERT_FALSE(read.contains("error")) << read.value("error").toString().toStdString();
    const QJsonArray tags = read.value("tags").toArray();
    ASSERT_EQ(tags.size(), 4);
    EXPECT_EQ(tags[0].toObject().value("chunks").toArray(), (QJsonArray{QJsonArray{8, 50000}}));
    EXPECT_EQ(tags[1].toObject().value("chunks").toArray(),
              (QJsonArray{QJsonArray{8 + 800000, 50000}, QJsonArray{8 + 1600000, 1}}));
    EXPECT_TRUE(tags[2].toObject().value("chunks").toArray().isEmpty());
    EXPECT_EQ(tags[3].toObject().value("chunks").toArray(), (QJsonArray{QJsonArray{8 + 1600016, 3}}));
    EXPECT_EQ(read.value("footerStart").toInteger(), 8 + 1600016 + 48);
    EXPECT_EQ(tags[1].toObject().value("timestamps").toArray().last().toInteger(), 1000 + 50000);
    EXPECT_EQ(tags[3].toObject().value("values").toArray(), (QJsonArray{0, 1, 2}));
    const QJsonObject header = read.value("header").toObject();
    EXPECT_EQ(header.value("sampleCount").toInteger(), 100004);
    EXPECT_EQ(header.value("protocol").toString(), "Line 1");
    EXPECT_EQ(header.value("frequency").toString(), "Daily");
}

TEST_F(DatasetFiles, BinaryKeepsNonFiniteValuesAndDiscardedBytesUnreferenced)
{
    BinaryDatasetWriter writer(Path("d.bin"));
    QString error;
    writer.SetWindowStart(windowStart);
    ASSERT_TRUE(writer.Open(error));
    writer.BeginTag("dropped", "dropped");
    for (int i = 0; i < 120000; ++i)
        writer.AddRow(QStringLiteral("2024-05-01T10:00:00Z"), i);
    writer.DiscardTag();
    writer.BeginTag("odd", "odd");
    writer.AddRow(QString(), std::numeric_limits<double>::quiet_NaN());
    writer.AddRow(QStringLiteral("not a time"), std::numeric_limits<double>::infinity());
    writer.AddRow(QStringLiteral("2024-05-01T12:00:00+02:00"), -std::numeric_limits<double>::infinity());
    ASSERT_TRUE(writer.EndTag(error));
    ASSERT_TRUE(writer.Finish(kHeader, error));

    const QJsonObject read = ReadBinaryDataset(Path("d.bin"));
    ASSERT_FALSE(read.contains("error")) << read.value("error").toString().toStdString();
    const QJsonArray tags = read.value("tags").toArray();
    ASSERT_EQ(tags.size(), 1);
    const QJsonObject odd = tags[0].toObject();
    EXPECT_EQ(odd.value("chunks").toArray(), (QJsonArray{QJsonArray{8 + 2 * 800000, 3}}));
    EXPECT_EQ(odd.value("timestamps").toArray(),
              (QJsonArray{windowStart.toMSecsSinceEpoch(), -1, kMay1At10}));
    EXPECT_EQ(odd.value("values").toArray(), (QJsonArray{"nan", "inf", "-inf"}));
    EXPECT_EQ(read.value("header").toObject().value("sampleCount").toInteger(), 3);
}

TEST_F(DatasetFiles, JsonWritesRowsWithWindowStartForEmptyTimesAndNullForNonFinite)
{
    JsonDatasetWriter writer(Path("d.json"));
    QString error;
    writer.SetWindowStart(windowStart);
    ASSERT_TRUE(writer.Open(error));
    writer.BeginTag("t", "t_table");
    writer.AddRow(QString(), 1.5);
    writer.AddRow(QStringLiteral(" 2024-05-01 10:00:00 "), std::numeric_limits<double>::quiet_NaN());
    ASSERT_TRUE(writer.EndTag(error));
    writer.BeginTag("gone", "gone");
    writer.AddRow(QString(), 1);
    writer.DiscardTag();
    writer.BeginTag("empty", "empty");
    ASSERT_TRUE(writer.EndTag(error));
    ASSERT_TRUE(writer.Finish(kHeader, error));

    QFile file(Path("d.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(document.value("sampleCount"), QJsonValue(2));
    EXPECT_EQ(document.value("pastDataDays"), QJsonValue(30));
    const QJsonArray tags = document.value("tags").toArray();
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags[0].toObject().value("rows").toArray(),
              (QJsonArray{QJsonObject{{"timestampUtc", "2024-04-01T00:00:00.000Z"}, {"value", 1.5}},
                          QJsonObject{{"timestampUtc", "2024-05-01 10:00:00"}, {"value", QJsonValue::Null}}}));
    EXPECT_EQ(tags[1].toObject(), (QJsonObject{{"tag", "empty"}, {"table", "empty"}, {"rows", QJsonArray()}}));
}

// Limits the size of the files this process writes, so a large write fails
// as on a full disk; the old limit comes back at the end of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved); }

private:
    rlimit saved{};
};

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(DatasetFiles, AFailedWriteIsReportedAndTheEarlierFileSurvives)
{
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "json");
        const QString path = Path(binary ? "d.bin" : "d.json");
        {
            QFile earlier(path);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier export");
        }
        std::unique_ptr<DatasetWriter> writer;
        if (binary)
            writer = std::make_unique<BinaryDatasetWriter>(path);
        else
            writer = std::make_unique<JsonDatasetWriter>(path);
        QString error;
        bool ok = true;
        {
            FileSizeLimit limit(256 * 1024);
            writer->SetWindowStart(windowStart);
            ok = writer->Open(error);
            writer->BeginTag("t", "t");
            for (int i = 0; i < 60000; ++i)
                writer->AddRow(QStringLiteral("2024-05-01T10:00:00Z"), i);
            ok = ok && writer->EndTag(error);
            ok = ok && writer->Finish(kHeader, error);
        }
        writer.reset();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.startsWith("Could not write dataset file: ") || error.startsWith("Could not finish dataset file: "))
            << error.toStdString();
        EXPECT_EQ(Contents(path), "earlier export");
    }
}

}  // namespace

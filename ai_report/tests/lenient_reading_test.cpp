#include "ai_report_document.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

// An analysis result holding every member the report reads.
const char* const kCompleteAnalysis = R"({
  "analysisStatus":"ok","baselineTrust":"verified","statusReason":"fine",
  "reference":{"state":"held","shiftedShare":0.3},
  "period":{"fromMs":1709596800000,"toMs":1709683200000,"fromUtc":"2024-03-05T00:00:00Z","toUtc":"2024-03-06T00:00:00Z",
            "stepMs":600000,"baselineFromUtc":"2024-02-01T00:00:00Z","baselineToUtc":"2024-03-01T00:00:00Z"},
  "scoredFromUtc":"2024-03-05T00:00:00Z",
  "resolution":{"recordedStepMs":60000,"reduced":true,"stepMs":600000},
  "events":[{"durationSeconds":5400,"ongoing":true,"rank":1,"peakSeverity":0.9,"startUtc":"2024-03-05T10:00:00Z",
             "endUtc":"2024-03-05T11:30:00Z","leadingTag":"a","direction":"high",
             "sensors":[{"tag":"a","direction":"high","contribution":0.6,"timesBeyondNormal":3.2},
                        {"tag":"b","direction":"low","contribution":0.4,"timesBeyondNormal":1.5}],
             "chart":{"tag":"a"},"departureCount":3,
             "departures":[{"firstUtc":"2024-03-05T10:00:00Z","durationSeconds":600,"gapSeconds":60},
                           {"firstUtc":"2024-03-05T11:00:00Z","durationSeconds":600,"gapSeconds":0}],
             "firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":1200,"outsideGapSeconds":60,
             "excursion":{"tag":"a","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":600,"readings":5,
                          "untilPeriodEnd":false,"gapSeconds":60}},
            {"durationSeconds":600,"peakSeverity":0.2,"startUtc":"2024-03-05T15:00:00Z","endUtc":"2024-03-05T15:10:00Z",
             "sensors":[{"tag":"b","direction":"inside","contribution":1}]}],
  "notableSpikeCount":1,"spikeCount":2,
  "spikes":[{"tag":"a","timestampUtc":"2024-03-05T12:00:00Z","value":5.5,"depth":1.2,"peakRatio":3,"notable":true}],
  "spikesByTag":{"a":2},
  "perTagStats":{"a":{"count":10,"anomalyCount":2,"min":1,"max":9,"mean":5},"b":{"count":0}},
  "quality":{"a":{"dropped":1}},
  "schema":{"missingTags":["c"]},
  "dataGaps":[{"tag":"a","fromMs":1709600000000,"toMs":1709603600000,"fromUtc":"2024-03-05T00:53:20Z",
               "toUtc":"2024-03-05T01:53:20Z","seconds":3600}],
  "dataGapCount":4,
  "comparison":{"previous":{"periodToUtc":"2024-03-05T00:00:00Z","incidentCount":1,"alarmSeconds":60,
                            "periodSeconds":86400,"signals":["a"]},
                "current":{"periodFromUtc":"2024-03-05T00:00:00Z","incidentCount":2,"alarmSeconds":6000,
                           "periodSeconds":86400,"signals":["a","b"]}}
})";

// Replaces the members at the given depth (1 = top level) by the bad value,
// or, with depth 0, every scalar leaf.
QJsonValue Spoil(const QJsonValue& value, int depth, const QJsonValue& bad)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member)
            *member = depth == 1 ? bad : Spoil(member.value(), depth == 0 ? 0 : depth - 1, bad);
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype k = 0; k < array.size(); ++k)
            array[k] = depth == 1 ? bad : Spoil(array.at(k), depth == 0 ? 0 : depth - 1, bad);
        return array;
    }
    return depth == 0 ? bad : value;
}

struct BadValue {
    const char* name;
    QJsonValue value;
};

const BadValue kBadValues[] = {
    {"Null", QJsonValue(QJsonValue::Null)},
    {"Text", QJsonValue("2024-03-05T10:00:00Z")},
    {"Word", QJsonValue("yesterday")},
    {"True", QJsonValue(true)},
    {"EmptyArray", QJsonValue(QJsonArray{})},
    {"EmptyObject", QJsonValue(QJsonObject{})},
    {"NaN", QJsonValue(std::numeric_limits<double>::quiet_NaN())},
    {"Infinity", QJsonValue(std::numeric_limits<double>::infinity())},
    {"MinusInfinity", QJsonValue(-std::numeric_limits<double>::infinity())},
    {"Huge", QJsonValue(1e300)},
    {"MinusHuge", QJsonValue(-1e300)},
    {"Int64Max", QJsonValue(std::numeric_limits<qint64>::max())},
    {"Int64Min", QJsonValue(std::numeric_limits<qint64>::min())},
    {"Fraction", QJsonValue(0.5)},
    {"MinusOne", QJsonValue(-1)},
};

// Every document is complete, its tables rectangular and its facts sourced,
// and every rendering of it works.
void ExpectWellFormed(const QJsonObject& document)
{
    for (const char* key : {"format", "language", "title", "verdict", "periodLabel", "sentence", "sentenceSource", "action",
                            "trust", "cards", "comparison", "spikes", "detail", "labels", "utcOffsetSeconds", "footer",
                            "signalNames", "facts"})
        EXPECT_TRUE(document.contains(key)) << key;
    EXPECT_FALSE(document["sentence"].toString().isEmpty());
    EXPECT_FALSE(document["action"].toString().isEmpty());
    EXPECT_LE(document["cards"].toArray().size(), 3);
    const QJsonArray detail = document["detail"].toArray();
    EXPECT_GE(detail.size(), 5);
    EXPECT_LE(detail.size(), 7);
    for (const QJsonValue& section : detail) {
        const QJsonArray columns = section["table"]["columns"].toArray();
        for (const QJsonValue& row : section["table"]["rows"].toArray()) {
            EXPECT_EQ(row.toArray().size(), columns.size());
            for (const QJsonValue& cell : row.toArray())
                EXPECT_TRUE(cell.isString());
        }
    }
    for (const QJsonValue& fact : document["facts"].toArray()) {
        EXPECT_TRUE(fact["text"].isString());
        EXPECT_FALSE(fact["source"].toString().isEmpty());
    }
    EXPECT_TRUE(AiReport::RenderHtml(document, {"chart0", "chart1"}, "note").endsWith("</html>"));
    EXPECT_FALSE(AiReport::RenderPlainText(document, {}).isEmpty());
    EXPECT_TRUE(AiReport::RenderMarkdown(document).startsWith("# "));
}

class LenientReading : public ::testing::TestWithParam<std::tuple<int, BadValue>> {};

TEST_P(LenientReading, SpoiledAnalysisStillGivesEverySection)
{
    const auto& [depth, bad] = GetParam();
    const QJsonObject analysis = Spoil(Parse(kCompleteAnalysis), depth, bad.value).toObject();
    for (const char* language : {"English", "Portuguese", "Spanish"}) {
        AiReport::Options options = OptionsFor(language, QTimeZone("Europe/Lisbon"));
        options.signalsByTag.insert("a", {"Signal A", "bar"});
        ExpectWellFormed(AiReport::BuildDocument(analysis, options));
    }
}

INSTANTIATE_TEST_SUITE_P(
    DepthsAndValues, LenientReading,
    ::testing::Combine(::testing::Values(0, 1, 2, 3, 4, 5, 6), ::testing::ValuesIn(kBadValues)),
    [](const ::testing::TestParamInfo<std::tuple<int, BadValue>>& info) {
        const int depth = std::get<0>(info.param);
        return (depth == 0 ? std::string("Leaves") : "Depth" + std::to_string(depth)) + std::get<1>(info.param).name;
    });

TEST(LenientReading, CompleteAnalysisIsWellFormed)
{
    const QJsonObject document = AiReport::BuildDocument(Parse(kCompleteAnalysis), {});
    ExpectWellFormed(document);
    EXPECT_EQ(document["verdict"]["key"].toString(), "action_needed");
    EXPECT_EQ(document["cards"].toArray().size(), 2);
    EXPECT_EQ(document["detail"].toArray().size(), 7);
}

TEST(LenientReading, EmptyAnalysisIsAllNormal)
{
    const QJsonObject document = AiReport::BuildDocument({}, {});
    ExpectWellFormed(document);
    EXPECT_EQ(document["verdict"]["key"].toString(), "all_normal");
    EXPECT_EQ(document["action"].toString(), "Nothing to do.");
    EXPECT_EQ(document["periodLabel"].toString(), "");
    EXPECT_EQ(document["sentence"].toString(), "All 0 signals behaved normally.");
    EXPECT_EQ(document["trust"].toString(), "");
    EXPECT_EQ(document["timelineText"].toString(), "No incident in this period.");
    EXPECT_EQ(document["comparison"].toString(), "");
    EXPECT_EQ(document["spikes"].toString(), "");
    EXPECT_TRUE(document["cards"].toArray().isEmpty());
    EXPECT_EQ(document["utcOffsetSeconds"].toInt(-1), 0);
}

}  // namespace

#include "builder.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReportTest::BuilderFor;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;
using AiReportTest::Strings;

namespace {

QJsonObject IncidentSectionOf(const QJsonObject& analysis, const char* language = "English")
{
    AiReport::Options options = OptionsFor(language, QTimeZone(7200));
    options.signalsByTag.insert("boiler_temp", {"Boiler", "°C"});
    BuilderFor builder(analysis, options);
    return builder->IncidentSection();
}

TEST(IncidentSection, NoEventsGivesNoIncidentAndEmptyTable)
{
    const QJsonObject section = IncidentSectionOf({}, "Spanish");
    EXPECT_EQ(section["heading"].toString(), "Incidentes");
    EXPECT_EQ(Strings(section["paragraphs"]), QStringList({"Ninguna incidencia."}));
    EXPECT_EQ(section["table"]["columns"].toArray().size(), 12);
    EXPECT_TRUE(section["table"]["rows"].toArray().isEmpty());
}

TEST(IncidentSection, RowCellsWithRunDeparturesChannelsAndSensors)
{
    const QJsonObject analysis = Parse(R"({"period":{"toMs":1709652600000},"events":[
        {"startUtc":"2024-03-05T14:00:00Z","ongoing":true,"durationSeconds":60,"peakRatio":3.256,"peakSeverity":"x",
         "channels":{"spike":0.2,"level":1.25,"odd":"1"},
         "sensors":[{"tag":"pump_speed","direction":"inside","contribution":0.3},
                    {"tag":"pump_speed","direction":"high","timesBeyondNormal":3.2,"contribution":0.456},{}]},
        {"leadingTag":"boiler_temp","direction":"high","startUtc":"2024-03-05T10:00:00Z","endUtc":"not a time",
         "durationSeconds":7200,"departureCount":3,"firstOutsideUtc":"2024-03-05T10:00:00Z",
         "lastOutsideUtc":"2024-03-05T11:00:00Z","outsideSeconds":3000,"outsideGapSeconds":7200,
         "excursion":{"tag":"boiler_temp","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":600,"readings":9},
         "departures":[{"firstUtc":"2024-03-05T10:00:00Z","lastUtc":"2024-03-05T10:10:00Z","readings":4,
                        "deepestValue":152.5,"depth":0.4,"durationSeconds":600,"gapSeconds":180},
                       {"readings":5},6]},
        {"leadingTag":"p","direction":"low","startUtc":"2024-03-05T12:00:00Z","endUtc":"2024-03-05T12:30:00Z",
         "durationSeconds":1800,"excursion":{"tag":"p","firstUtc":"2024-03-05T12:05:00Z","lastUtc":"2024-03-05T12:20:00Z",
         "durationSeconds":900,"readings":4,"gapSeconds":59}}]})");
    const QJsonObject section = IncidentSectionOf(analysis);
    const QJsonArray rows = section["table"]["rows"].toArray();
    ASSERT_EQ(rows.size(), 6);
    // Ongoing: the duration runs to the end of the period, 5,400 s after the start.
    EXPECT_EQ(Strings(rows[0]),
              QStringList({"1", "2024-03-05 16:00:00", "still open at the end of the period", "1 h 30 min", "-", "-", "-",
                           "yes", "3.26", "0.00", "level 1.25, odd 0.00, spike 0.20",
                           "pump_speed: inside, evidence share 30 %; pump_speed: high 3.20x, evidence share 46 %; : , "
                           "evidence share 0 %"}));
    EXPECT_EQ(Strings(rows[1]),
              QStringList({"2", "2024-03-05 12:00:00", "not a time", "2 h", "2024-03-05 12:00:00", "2024-03-05 13:00:00",
                           "9 (no readings for 2 h)", "no", "0.00", "0.00", "", ""}));
    EXPECT_EQ(Strings(rows[2]),
              QStringList({"2.1", "-", "-", "-", "2024-03-05 12:00:00", "2024-03-05 12:10:00", "4", "-", "-", "-", "-",
                           "boiler_temp: deepest 153 °C (0.40 x the width of its normal range beyond the edge), 10 min, "
                           "no readings for 3 min"}));
    EXPECT_EQ(Strings(rows[4]),
              QStringList({"2.3", "-", "-", "-", "", "", "0", "-", "-", "-", "-",
                           "boiler_temp: deepest 0 °C (0.00 x the width of its normal range beyond the edge), 0 min"}));
    EXPECT_EQ(Strings(rows[5]).mid(4, 3), QStringList({"2024-03-05 14:05:00", "2024-03-05 14:20:00", "4 (no readings for less than a minute)"}));
    EXPECT_EQ(section["paragraphs"].toArray().size(), 3);
    EXPECT_TRUE(section["paragraphs"][2].toString().startsWith("Rows numbered 2.1, 2.2 and so on are"));
}

TEST(IncidentSection, OngoingWithoutUsableStartKeepsStoredDuration)
{
    const QJsonObject analysis = Parse(R"({"period":{"toMs":1000},"events":[
        {"startUtc":"bad","ongoing":true,"durationSeconds":120},
        {"startUtc":"2024-03-05T14:00:00Z","ongoing":true,"durationSeconds":180}]})");
    const QJsonObject section = IncidentSectionOf(analysis, "Portuguese");
    const QJsonArray rows = section["table"]["rows"].toArray();
    EXPECT_EQ(Strings(rows[0]).mid(1, 3), QStringList({"bad", "ainda aberto no fim do período", "2 min"}));
    EXPECT_EQ(Strings(rows[1]).at(3), "3 min");
    EXPECT_EQ(Strings(rows[1]).at(7), "sim");
}

TEST(IncidentSection, AtMostTwoHundredIncidents)
{
    QJsonArray events;
    for (int i = 0; i < 201; ++i)
        events.append(QJsonObject{{"durationSeconds", 60}});
    const QJsonObject section = IncidentSectionOf(QJsonObject{{"events", events}});
    EXPECT_EQ(section["table"]["rows"].toArray().size(), 200);
    EXPECT_EQ(Strings(section["paragraphs"]).last(), "First 200 of 201 incidents; all are in the attached analysis JSON.");
}

TEST(MethodSection, SixteenLinesFromAnEmptyAnalysis)
{
    const QJsonObject empty;
    BuilderFor builder(empty, OptionsFor("Portuguese"));
    const QJsonObject section = builder->MethodSection();
    EXPECT_EQ(section["heading"].toString(), "Como este resultado foi obtido");
    EXPECT_FALSE(section.contains("table"));
    EXPECT_EQ(Strings(section["paragraphs"]),
              QStringList({"Model version: -", "Method: -", "Analysis status: ok", "Baseline trust: -",
                           "Baseline tier: -", "Baseline history:  - ", "Trained through: ", "Scored from: ",
                           "Training mode: -", "Quarantined samples: -", "Implausible samples: -",
                           "Grid step (ms): - (recorded - ms, reduced: -)", "Reference: - (; shifted share -)",
                           "Samples analysed: -", "Records flagged: -", "Spikes: -"}));
}

TEST(MethodSection, NotesValuesAndTagLines)
{
    const QJsonObject analysis = Parse(R"({"analysisStatus":"insufficient_data","statusReason":"too few rows",
        "baselineTrust":"unverified","baselineTrustReason":"","modelVersion":3,"trainedThroughUtc":"someday",
        "resolution":{"stepMs":5000,"recordedStepMs":1000,"reduced":true},
        "reference":{"state":"held","reason":7,"shiftedShare":0.25},
        "schema":{"missingTags":[],"unknownTags":["x.y"]}})");
    BuilderFor builder(analysis);
    const QStringList lines = Strings(builder->MethodSection()["paragraphs"]);
    ASSERT_EQ(lines.size(), 18);
    EXPECT_EQ(lines[0], "Model version: 3");
    EXPECT_EQ(lines[2], "Analysis status: insufficient_data (too few rows)");
    EXPECT_EQ(lines[3], "Baseline trust: unverified");
    EXPECT_EQ(lines[6], "Trained through: someday");
    EXPECT_EQ(lines[11], "Grid step (ms): 5000 (recorded 1000 ms, reduced: true)");
    EXPECT_EQ(lines[12], "Reference: held (; shifted share 0.25)");
    EXPECT_EQ(lines[16], "Tags missing from the data: []");
    EXPECT_EQ(lines[17], "Tags the model does not cover: [\"x.y\"]");
}

}  // namespace

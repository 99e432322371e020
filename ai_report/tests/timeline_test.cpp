#include "builder.h"
#include "parse_ms.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReport::ParseMs;
using AiReportTest::BuilderFor;
using AiReportTest::FactLines;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

qint64 At(const char* time)
{
    return ParseMs(QStringLiteral("2024-03-05T%1:00Z").arg(QLatin1String(time)));
}

QJsonObject Incident(qint64 start, qint64 end, qint64 alarmStart, qint64 alarmEnd, int number, bool ongoing,
                     const char* color, QJsonArray departures = {})
{
    return QJsonObject{{"startMs", start},        {"endMs", end},       {"alarmStartMs", alarmStart},
                       {"alarmEndMs", alarmEnd},  {"number", number},   {"ongoing", ongoing},
                       {"color", color},          {"departures", departures}};
}

TEST(Timeline, BarsDeparturesExcursionsAndCuts)
{
    const QJsonObject analysis = Parse(R"({
        "period":{"fromMs":1709596800000,"toMs":1709649000000},
        "baselineTrust":"verified",
        "events":[
          {"leadingTag":"p","direction":"high","startUtc":"2024-03-05T10:05:00Z","endUtc":"2024-03-05T11:30:00Z",
           "durationSeconds":5100,"departureCount":2,"firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":1800,
           "excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1200},
           "departures":[{"firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1200},
                         {"firstUtc":"2024-03-05T11:00:00Z","durationSeconds":600}]},
          {"leadingTag":"q","direction":"low","startUtc":"2024-03-05T12:00:00Z","endUtc":"2024-03-05T12:30:00Z",
           "durationSeconds":1800,"excursion":{"tag":"q","firstUtc":"2024-03-05T12:10:00Z","durationSeconds":600}},
          {"leadingTag":"r","direction":"high","ongoing":true,"startUtc":"2024-03-05T14:00:00Z",
           "endUtc":"2024-03-05T16:00:00Z","departureCount":2,"firstOutsideUtc":"2024-03-05T14:00:00Z",
           "outsideSeconds":3600,"excursion":{"tag":"r","firstUtc":"2024-03-05T14:00:00Z","durationSeconds":60},
           "departures":[{"firstUtc":"2024-03-05T14:00:00Z","durationSeconds":600},
                         {"firstUtc":"2024-03-05T14:20:00Z","durationSeconds":7200}]}],
        "spikes":[{"timestampUtc":"2024-03-05T09:00:00Z","notable":false},
                  {"timestampUtc":"2024-03-05T08:00:00Z"},
                  {"timestampUtc":"nonsense","notable":true}]})");
    BuilderFor builder(analysis);
    const QJsonObject timeline = builder->Timeline();
    const qint64 periodEnd = 1709649000000;  // 14:30
    EXPECT_EQ(timeline["fromMs"].toInteger(), 1709596800000);
    EXPECT_EQ(timeline["toMs"].toInteger(), periodEnd);
    EXPECT_EQ(timeline["startLabel"].toString(), "Tue 5 Mar, 00:00");
    EXPECT_EQ(timeline["endLabel"].toString(), "Tue 5 Mar, 14:30");
    EXPECT_EQ(timeline["spikesMs"].toArray(), QJsonArray({At("08:00"), -1}));

    const QJsonArray incidents = timeline["incidents"].toArray();
    ASSERT_EQ(incidents.size(), 3);
    EXPECT_EQ(incidents[0].toObject(),
              Incident(At("10:00"), At("11:30"), At("10:05"), At("11:30"), 1, false, "#cf222e",
                       {QJsonObject{{"startMs", At("10:00")}, {"endMs", At("10:20")}},
                        QJsonObject{{"startMs", At("11:00")}, {"endMs", At("11:10")}}}));
    EXPECT_EQ(incidents[1].toObject(), Incident(At("12:10"), At("12:20"), At("12:00"), At("12:30"), 2, false, "#9a6700"));
    EXPECT_EQ(incidents[2].toObject(),
              Incident(At("14:00"), periodEnd, At("14:00"), periodEnd, 3, true, "#cf222e",
                       {QJsonObject{{"startMs", At("14:00")}, {"endMs", At("14:10")}},
                        QJsonObject{{"startMs", At("14:20")}, {"endMs", periodEnd}}}));
    EXPECT_TRUE(builder->Facts().isEmpty());
}

TEST(Timeline, UnknownPeriodCutsNothingAndLeavesLabelsEmpty)
{
    const QJsonObject analysis = Parse(R"({"events":[{"startUtc":"garbage","endUtc":7,
        "leadingTag":"p","direction":"high","excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z",
        "durationSeconds":9223372036854775}}]})");
    const QJsonObject timeline = BuilderFor(analysis)->Timeline();
    EXPECT_EQ(timeline["fromMs"].toInteger(), -1);
    EXPECT_EQ(timeline["toMs"].toInteger(), -1);
    EXPECT_EQ(timeline["startLabel"].toString(), "");
    EXPECT_EQ(timeline["endLabel"].toString(), "");
    const QJsonObject incident = timeline["incidents"].toArray()[0].toObject();
    EXPECT_EQ(incident["startMs"].toInteger(), At("10:00"));
    EXPECT_EQ(incident["endMs"].toInteger(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(incident["alarmStartMs"].toInteger(), -1);
    EXPECT_EQ(incident["alarmEndMs"].toInteger(), -1);
}

struct TimelineTextCase {
    const char* name;
    const char* language;
    const char* analysis;
    const char* text;
};

class TimelineText : public ::testing::TestWithParam<TimelineTextCase> {};

TEST_P(TimelineText, TellsIncidentsThenSpikes)
{
    const QJsonObject analysis = Parse(GetParam().analysis);
    AiReport::Options options = OptionsFor(GetParam().language);
    options.signalsByTag.insert("p", {"Pump", ""});
    BuilderFor builder(analysis, options);
    EXPECT_EQ(builder->TimelineText(), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineText,
    ::testing::Values(
        TimelineTextCase{"NoIncident", "English", R"({})", "No incident in this period."},
        TimelineTextCase{"NoIncidentSpanish", "Spanish", R"({"spikes":[{"notable":false}]})",
                         "Ninguna incidencia en este período."},
        TimelineTextCase{"SpikesOnlyInTimeOrder", "English",
                         R"({"spikes":[{"timestampUtc":"2025-03-04T08:15:00Z"},{"timestampUtc":"2025-03-03T10:00:00Z"},
                                       {"timestampUtc":"2025-03-02T10:00:00Z","notable":false}]})",
                         "brief spike: Mon 3 Mar, 10:00; brief spike: Tue 4 Mar, 08:15."},
        TimelineTextCase{"IncidentsByStartNumberedByArray", "English",
                         R"({"period":{"stepMs":60000},"events":[
                              {"leadingTag":"p","startUtc":"2024-03-05T12:00:00Z","durationSeconds":600,"ongoing":true},
                              {"leadingTag":"q","startUtc":"2024-03-05T08:00:00Z","durationSeconds":120}]})",
                         "Incident 2 (q): Tue 5 Mar, 08:00, 2 min; Incident 1 (Pump): Tue 5 Mar, 12:00, 10 min, still "
                         "open at the end."},
        TimelineTextCase{"ClosedDepartures", "English",
                         R"({"period":{"stepMs":60000},"events":[{"leadingTag":"p","direction":"high",
                              "startUtc":"2024-03-05T10:05:00Z","endUtc":"2024-03-05T11:30:00Z",
                              "departureCount":7,"firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":1800,
                              "excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1200},
                              "departures":[{"firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1200},
                                            {"firstUtc":"2024-03-05T11:00:00Z","durationSeconds":600,"gapSeconds":120}]}]})",
                         "Incident 1 (Pump): alarm open Tue 5 Mar, 10:05 to Tue 5 Mar, 11:30; outside its normal range "
                         "Tue 5 Mar, 10:00 (20 min), Tue 5 Mar, 11:00 (about 10 min, no readings for 2 min) and 5 more."},
        TimelineTextCase{"OpenDeparturesPortuguese", "Portuguese",
                         R"({"period":{"stepMs":600000},"events":[{"leadingTag":"p","direction":"low","ongoing":true,
                              "startUtc":"2024-03-05T10:05:00Z","departureCount":2,
                              "firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":1800,
                              "excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1200},
                              "departures":[{"firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1200},
                                            {"firstUtc":"2024-03-05T11:00:00Z","durationSeconds":600}]}]})",
                         "Incidente 1 (Pump): alarme aberto desde ter. 5 mar., 10:05, ainda aberto no fim; fora da faixa "
                         "normal ter. 5 mar., 10:00 (cerca de 20 min), ter. 5 mar., 11:00 (cerca de 10 min)."}),
    [](const ::testing::TestParamInfo<TimelineTextCase>& info) { return std::string(info.param.name); });

TEST(TimelineText, AtMostTenLinesIncidentsFirst)
{
    QJsonArray events;
    for (int i = 0; i < 12; ++i)
        events.append(QJsonObject{{"leadingTag", QStringLiteral("t%1").arg(i)},
                                  {"startUtc", QStringLiteral("2024-03-05T%1:00:00Z").arg(20 - i, 2, 10, QLatin1Char('0'))},
                                  {"durationSeconds", 60}});
    QJsonArray spikes;
    for (int k = 0; k < 3; ++k)
        spikes.append(QJsonObject{{"timestampUtc", "2024-03-05T00:00:00Z"}});
    const QJsonObject analysis{{"events", events}, {"spikes", spikes}};
    BuilderFor builder(analysis);
    const QString text = builder->TimelineText();
    EXPECT_TRUE(text.startsWith("Incident 12 (t11): Tue 5 Mar, 09:00, 1 min; Incident 11 (t10)")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Incident 3 (t2): Tue 5 Mar, 18:00, 1 min; the others are in the engineering detail."))
        << text.toStdString();
    EXPECT_EQ(text.count("Incident "), 10);
    EXPECT_FALSE(text.contains("spike"));
    EXPECT_EQ(builder->Facts().size(), 20);

    // With room left, spikes follow; a non-notable spike neither shows nor calls for the others tail.
    const QJsonObject fewer = Parse(R"({"events":[{"startUtc":"2024-03-05T10:00:00Z","durationSeconds":60}],
        "spikes":[{"timestampUtc":"2024-03-05T11:00:00Z"},{"timestampUtc":"2024-03-05T09:00:00Z","notable":false}]})");
    BuilderFor small(fewer);
    EXPECT_EQ(small->TimelineText(), "Incident 1 (a signal): Tue 5 Mar, 10:00, 1 min; brief spike: Tue 5 Mar, 11:00.");
    EXPECT_EQ(FactLines(*small), QStringList({"events[0].startUtc=Tue 5 Mar, 10:00", "events[0].durationSeconds=1 min",
                                              "spikes[0].timestampUtc=Tue 5 Mar, 11:00"}));
}

TEST(TimelineText, DepartureListFactsPerDeparture)
{
    const QJsonObject analysis = Parse(R"({"events":[{"leadingTag":"p","direction":"high",
        "startUtc":"2024-03-05T10:05:00Z","endUtc":"2024-03-05T11:30:00Z","departureCount":2,
        "firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":1800,
        "excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1200},
        "departures":[{"firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1200,"gapSeconds":60},
                      {"firstUtc":"2024-03-05T11:00:00Z","durationSeconds":600}]}]})");
    BuilderFor builder(analysis);
    builder->TimelineText();
    EXPECT_EQ(FactLines(*builder),
              QStringList({"events[0].startUtc=Tue 5 Mar, 10:05", "events[0].endUtc=Tue 5 Mar, 11:30",
                           "events[0].departures[0].durationSeconds=about 20 min",
                           "events[0].departures[0].gapSeconds=1 min",
                           "events[0].departures[0].firstUtc=Tue 5 Mar, 10:00",
                           "events[0].departures[1].durationSeconds=10 min",
                           "events[0].departures[1].firstUtc=Tue 5 Mar, 11:00"}));
}

}  // namespace

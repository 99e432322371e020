#include "builder.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReportTest::BuilderFor;
using AiReportTest::FactLines;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

QStringList Lines(const QJsonObject& card)
{
    return AiReportTest::Strings(card["lines"]);
}

QJsonObject CardOf(const char* event, const char* language = "English", const char* extra = "")
{
    const QJsonObject analysis = Parse((std::string(R"({"period":{"stepMs":60000},)") + extra + R"("events":[)" + event
                                        + "]}")
                                           .c_str());
    AiReport::Options options = OptionsFor(language);
    options.signalsByTag.insert("p", {"Pump", "kPa"});
    options.signalsByTag.insert("q", {"Valve", ""});
    BuilderFor builder(analysis, options);
    return builder->Card(0);
}

#define STARTED R"("leadingTag":"p","startUtc":"2024-03-05T10:00:00Z","durationSeconds":1200)"

TEST(IncidentCard, FirstLineByHowTheIncidentStood)
{
    EXPECT_EQ(Lines(CardOf("{" STARTED "}")), QStringList({"Started Tue 5 Mar, 10:00, lasted 20 min."}));
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"ongoing":true})")),
              QStringList({"Started Tue 5 Mar, 10:00; still ongoing at the end of the period (20 min so far)."}));
    // Back inside its range while the incident stays open.
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"ongoing":true,"direction":"high",
                    "excursion":{"tag":"p","firstUtc":"2024-03-05T10:05:00Z","durationSeconds":600,"gapSeconds":120}})")),
              QStringList({"Started Tue 5 Mar, 10:05, lasted about 10 min; the incident was still open at the end of "
                           "the period.",
                           "No readings for 2 min of that time."}));
    // Still outside at the end: the plain ongoing line.
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"ongoing":true,"direction":"low",
                    "excursion":{"tag":"p","firstUtc":"2024-03-05T10:05:00Z","durationSeconds":600,"untilPeriodEnd":true}})"))
                  .first(),
              "Started Tue 5 Mar, 10:05; still ongoing at the end of the period (10 min so far).");
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"ongoing":true})", "Spanish")).first(),
              "Empezó mar 5 mar, 10:00; seguía en curso al final del período (20 min hasta ahora).");
}

TEST(IncidentCard, SeveralDeparturesReplaceFirstLineAndGapLine)
{
    const QJsonObject card = CardOf(R"({"leadingTag":"p","direction":"high","startUtc":"2024-03-05T10:00:00Z",
        "excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":600,"gapSeconds":300},
        "departureCount":2,"departures":[{},{}],"firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":900})");
    EXPECT_EQ(Lines(card), QStringList({"First left its normal range Tue 5 Mar, 10:00; rose 2 times, 15 min outside in "
                                        "total."}));
}

TEST(IncidentCard, DirectionSentenceAndTimesText)
{
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"direction":"high","timesBeyondNormal":9.96})")).at(1),
              "Went above its normal range: about 10.0 times as far from its usual level as it normally goes.");
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"direction":"low","timesBeyondNormal":10.5})")).at(1),
              "Went below its normal range: about 11 times as far from its usual level as it normally goes.");
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"direction":"low","timesBeyondNormal":2.26})", "Portuguese")).at(1),
              "Desceu abaixo da faixa normal: cerca de 2,3 vezes mais longe do nível habitual do que costuma ir.");
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"direction":"high","timesBeyondNormal":"3"})")).size(), 1);
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"direction":"inside"})")).at(1),
              "Stayed inside its normal range, but its pattern differed from usual.");
}

TEST(IncidentCard, NormalRangeFromLastSensorEntryElseChart)
{
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"sensors":[{"tag":"p","normalLow":1,"normalHigh":2},
                                                    {"tag":"p","normalLow":18.2,"normalHigh":24}]})"))
                  .last(),
              "Normal range: 18.2 to 24.0 kPa.");
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"sensors":[{"tag":"p","normalLow":0}],
                                        "chart":{"tag":"p","normalLow":0,"normalHigh":250.4}})"))
                  .last(),
              "Normal range: 0 to 250 kPa.");
    EXPECT_EQ(Lines(CardOf(R"({"leadingTag":"q","chart":{"tag":"q","normalLow":0.012345,"normalHigh":0.00012}})")).last(),
              "Normal range: 0.0123 to 0.0001.");
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"chart":{"tag":"other","normalLow":0,"normalHigh":1}})")).size(), 1);
    EXPECT_EQ(Lines(CardOf("{" STARTED R"(,"sensors":[{"tag":"p","normalLow":1234.5,"normalHigh":2}]})", "Spanish")).last(),
              "Rango normal: 1235 a 2,00 kPa.");
}

TEST(IncidentCard, OtherSignalsAtMostFourNeverTheLeadingOne)
{
    const QJsonObject card = CardOf("{" STARTED R"(,"sensors":[
        {"tag":"p","direction":"high","timesBeyondNormal":5},
        {"tag":"q","direction":"low","timesBeyondNormal":1.5},
        {"tag":"r","direction":"inside","timesBeyondNormal":2},
        {"tag":"s","direction":"high","timesBeyondNormal":"2"},
        {"tag":"t","direction":"high","timesBeyondNormal":12.5},
        {"tag":"u","direction":"low","timesBeyondNormal":3},
        {"tag":"v","direction":"high","timesBeyondNormal":4},
        {"tag":"w","direction":"high","timesBeyondNormal":6}]})");
    const QJsonArray others = card["others"].toArray();
    ASSERT_EQ(others.size(), 4);
    EXPECT_EQ(others[0].toObject(),
              QJsonObject({{"name", "Valve"}, {"direction", "low"},
                           {"label", "went below its normal range, about 1.5 times as far from its usual level as it "
                                     "normally goes"}}));
    EXPECT_EQ(others[1]["name"].toString(), "t");
    EXPECT_EQ(others[1]["label"].toString(),
              "went above its normal range, about 13 times as far from its usual level as it normally goes");
    EXPECT_EQ(others[3]["name"].toString(), "v");
}

TEST(IncidentCard, ObjectKeysChartAndFactsInOrder)
{
    const QJsonObject analysis = Parse(R"({"baselineTrust":"verified","events":[{},{},
        {"leadingTag":"p","startUtc":"2024-03-05T10:00:00Z","durationSeconds":3600,"direction":"high",
         "timesBeyondNormal":3.2,"chart":{"tag":"p"},
         "sensors":[{"tag":"p","normalLow":1,"normalHigh":2},{"tag":"q","direction":"low","timesBeyondNormal":2}]}]})");
    AiReport::Options options;
    options.signalsByTag.insert("p", {"Pump", "kPa"});
    BuilderFor builder(analysis, options);
    const QJsonObject card = builder->Card(2);
    EXPECT_EQ(card["event"].toInt(), 2);
    EXPECT_EQ(card["number"].toInt(), 3);
    EXPECT_EQ(card["heading"].toString(), "Incident 3: Pump");
    EXPECT_EQ(card["title"].toString(), "Pump");
    EXPECT_EQ(card["tag"].toString(), "p");
    EXPECT_EQ(card["unit"].toString(), "kPa");
    EXPECT_EQ(card["ongoing"].toBool(true), false);
    EXPECT_EQ(card["icon"].toString(), "●");
    EXPECT_EQ(card["color"].toString(), "#cf222e");
    EXPECT_EQ(card["chartId"].toString(), "chart2");
    EXPECT_EQ(card["chartCaption"].toString(),
              "Pump (kPa): blue band between dashed lines = normal range, yellow hatched = when the alarm was open.");
    EXPECT_EQ(FactLines(*builder),
              QStringList({"events[2].startUtc=Tue 5 Mar, 10:00", "events[2].durationSeconds=1 h",
                           "events[2].timesBeyondNormal=3.2", "events[2].sensors[0].normalLow=1.00",
                           "events[2].sensors[0].normalHigh=2.00", "events[2].sensors[1].timesBeyondNormal=2.0"}));

    const QJsonObject ongoing = CardOf(R"({"ongoing":true,"leadingTag":"q","chart":{"tag":"q"}})", "Portuguese");
    EXPECT_EQ(ongoing["icon"].toString(), "▲");
    EXPECT_EQ(ongoing["heading"].toString(), "Incidente 1: Valve");
    EXPECT_EQ(ongoing["chartCaption"].toString(),
              "Valve: faixa azul entre linhas tracejadas = faixa normal, amarelo hachurado = quando o alarme estava "
              "aberto.");
    EXPECT_FALSE(CardOf(R"({"leadingTag":"q","chart":{"tag":"p"}})").contains("chartId"));
}

}  // namespace

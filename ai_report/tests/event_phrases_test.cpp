#include "builder.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace AiReport;
using AiReportTest::BuilderFor;
using AiReportTest::FactLines;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

struct RoundedCase {
    qint64 seconds;
    qint64 step;
    bool approximate;
    const char* english;
    const char* spanish;
};

class RoundedDuration : public ::testing::TestWithParam<RoundedCase> {};

TEST_P(RoundedDuration, RoundsToStepFromFiveMinutes)
{
    const RoundedCase& c = GetParam();
    EXPECT_EQ(FormatRoundedDuration(c.seconds, c.step, "English", c.approximate), QString::fromUtf8(c.english));
    EXPECT_EQ(FormatRoundedDuration(c.seconds, c.step, "Spanish", c.approximate), QString::fromUtf8(c.spanish));
}

INSTANTIATE_TEST_SUITE_P(
    Durations, RoundedDuration,
    ::testing::Values(RoundedCase{3700, 600, false, "about 1 hour", "alrededor de 1 hora"},
                      RoundedCase{1500, 300, false, "25 min", "25 min"},
                      RoundedCase{1500, 300, true, "about 25 min", "alrededor de 25 min"},
                      RoundedCase{100, 600, false, "about 10 min", "alrededor de 10 min"},
                      RoundedCase{7200, 60, true, "2 h", "2 h"},
                      RoundedCase{7200, 600, false, "2 hours", "2 horas"},
                      RoundedCase{7200, 600, true, "about 2 hours", "alrededor de 2 horas"},
                      RoundedCase{172800, 600, false, "2 days", "2 días"},
                      RoundedCase{0, 600, true, "0 min", "0 min"},
                      RoundedCase{-30, 600, true, "0 min", "0 min"},
                      RoundedCase{5400, 299, true, "1 h 30 min", "1 h 30 min"},
                      RoundedCase{5400, 330, false, "1 h 30 min", "1 h 30 min"},
                      RoundedCase{5500, 330, false, "about 1 h 30 min", "alrededor de 1 h 30 min"},
                      RoundedCase{std::numeric_limits<qint64>::max(), 600, false, "106751991167300 days 15 h",
                                  "106751991167300 días 15 h"},
                      RoundedCase{1000, std::numeric_limits<qint64>::max(), false, "about 106751991167300 days 15 h",
                                  "alrededor de 106751991167300 días 15 h"}));

// Data step of 600 s unless a case says otherwise.
QJsonObject WithStep(QJsonObject analysis, qint64 stepMs = 600000)
{
    QJsonObject period = analysis.value("period").toObject();
    period.insert("stepMs", stepMs);
    analysis.insert("period", period);
    return analysis;
}

TEST(StepSeconds, PeriodStepThenRecordedStep)
{
    EXPECT_EQ(BuilderFor(Parse(R"({"period":{"stepMs":60000},"resolution":{"recordedStepMs":600000}})"))->StepSeconds(), 60);
    EXPECT_EQ(BuilderFor(Parse(R"({"period":{"stepMs":"x"},"resolution":{"recordedStepMs":300999}})"))->StepSeconds(), 300);
    EXPECT_EQ(BuilderFor(Parse(R"({"resolution":{"recordedStepMs":"300000"}})"))->StepSeconds(), 0);
    EXPECT_EQ(BuilderFor(Parse(R"({"period":{"stepMs":1500.5}})"))->StepSeconds(), 0);
}

TEST(Durations, RoundToStepAndRecordFacts)
{
    const QJsonObject analysis = WithStep(Parse(R"({"events":[{"durationSeconds":7200,"outsideSeconds":5000},
                                                              {"durationSeconds":172800}]})"));
    BuilderFor builder(analysis);
    EXPECT_EQ(builder->Duration("events[0].durationSeconds"), "2 hours");
    EXPECT_EQ(builder->RunDuration("events[0].durationSeconds", 0), "about 2 hours");
    EXPECT_EQ(builder->RunDuration("events[0].outsideSeconds", 120), "about 1 h 23 min");
    EXPECT_EQ(builder->Duration("events[1].durationSeconds"), "2 days");
    EXPECT_EQ(builder->Duration("events[5].durationSeconds"), "0 min");
    EXPECT_EQ(FactLines(*builder),
              QStringList({"events[0].durationSeconds=2 hours", "events[0].durationSeconds=about 2 hours",
                           "events[0].outsideSeconds=about 1 h 23 min", "events[1].durationSeconds=2 days",
                           "events[5].durationSeconds=0 min"}));
    EXPECT_FALSE(builder->Facts()[4].toObject().contains("value"));
}

TEST(Durations, ExactWithOneMinuteStepButGapForcesAbout)
{
    const QJsonObject analysis = WithStep(Parse(R"({"events":[{"durationSeconds":5430}]})"), 60000);
    BuilderFor builder(analysis);
    EXPECT_EQ(builder->Duration("events[0].durationSeconds"), "1 h 30 min");
    EXPECT_EQ(builder->RunDuration("events[0].durationSeconds", 0), "1 h 30 min");
    EXPECT_EQ(builder->RunDuration("events[0].durationSeconds", 1), "about 1 h 30 min");
}

TEST(GapNote, EmptyWithoutPositiveGapElseSentenceOrInline)
{
    const QJsonObject analysis = Parse(R"({"a":0,"b":-5,"c":"600","d":7260})");
    BuilderFor builder(analysis, OptionsFor("Portuguese"));
    for (const char* path : {"a", "b", "c", "missing"})
        EXPECT_EQ(builder->GapNote(path, true), "") << path;
    EXPECT_TRUE(builder->Facts().isEmpty());
    EXPECT_EQ(builder->GapNote("d", true), "Sem leituras durante 2 h 1 min desse tempo.");
    EXPECT_EQ(builder->GapNote("d", false), " (sem leituras durante 2 h 1 min desse tempo)");
    EXPECT_EQ(FactLines(*builder), QStringList({"d=2 h 1 min", "d=2 h 1 min"}));
}

TEST(LeadingTag, LeadingThenFirstSensorThenWord)
{
    const QJsonObject analysis = Parse(R"({"events":[{"leadingTag":"pump","sensors":[{"tag":"x"}]},
                                                      {"leadingTag":"","sensors":[{"tag":"valve"}]},
                                                      {"leadingTag":5,"sensors":[]},
                                                      {"sensors":[7]}]})");
    BuilderFor english(analysis);
    EXPECT_EQ(english->LeadingTag(0), "pump");
    EXPECT_EQ(english->LeadingTag(1), "valve");
    EXPECT_EQ(english->LeadingTag(2), "a signal");
    EXPECT_EQ(english->LeadingTag(3), "");
    EXPECT_EQ(BuilderFor(analysis, OptionsFor("pt"))->LeadingTag(2), "um sinal");
    EXPECT_EQ(BuilderFor(analysis, OptionsFor("es"))->LeadingTag(2), "una señal");
}

struct ExcursionCase {
    const char* name;
    const char* event;
    bool excursion;
    bool several;
};

class ExcursionTable : public ::testing::TestWithParam<ExcursionCase> {};

TEST_P(ExcursionTable, DecidesHowTheEventIsTold)
{
    const QJsonObject analysis = Parse((std::string(R"({"events":[)") + GetParam().event + "]}").c_str());
    BuilderFor builder(analysis);
    EXPECT_EQ(builder->HasExcursion(0), GetParam().excursion);
    EXPECT_EQ(builder->HasSeveralDepartures(0), GetParam().several);
}

#define EXCURSION R"("excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":600)"
#define DEPARTURES R"("departureCount":2,"departures":[{},{}],"firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":900)"

INSTANTIATE_TEST_SUITE_P(
    Events, ExcursionTable,
    ::testing::Values(
        ExcursionCase{"Excursion", R"({"leadingTag":"p","direction":"high",)" EXCURSION "}}", true, false},
        ExcursionCase{"InsideIsNoExcursion", R"({"leadingTag":"p","direction":"inside",)" EXCURSION "}}", false, false},
        ExcursionCase{"OtherTag", R"({"leadingTag":"q","direction":"low",)" EXCURSION "}}", false, false},
        ExcursionCase{"UnreadableStart",
                      R"({"leadingTag":"p","direction":"low","excursion":{"tag":"p","firstUtc":"x","durationSeconds":9}})",
                      false, false},
        ExcursionCase{"SingleReadingAtEnd",
                      R"({"leadingTag":"p","direction":"low","excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z",
                          "durationSeconds":0,"readings":1,"untilPeriodEnd":true}})",
                      true, false},
        ExcursionCase{"SingleReadingNotAtEnd",
                      R"({"leadingTag":"p","direction":"low","excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z",
                          "durationSeconds":0,"readings":1,"untilPeriodEnd":false}})",
                      false, false},
        ExcursionCase{"SeveralDepartures", R"({"leadingTag":"p","direction":"high",)" EXCURSION "}," DEPARTURES "}",
                      true, true},
        ExcursionCase{"OneListedDeparture",
                      R"({"leadingTag":"p","direction":"high",)" EXCURSION R"(},"departureCount":2,"departures":[{}],
                          "firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":900})",
                      true, false},
        ExcursionCase{"NoTimeOutside",
                      R"({"leadingTag":"p","direction":"high",)" EXCURSION R"(},"departureCount":2,"departures":[{},{}],
                          "firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":0})",
                      true, false}),
    [](const ::testing::TestParamInfo<ExcursionCase>& info) { return std::string(info.param.name); });

TEST(StartAndDuration, SingleReadingRecordsDurationFirst)
{
    const QJsonObject analysis = Parse(R"({"events":[{"leadingTag":"p","direction":"low","startUtc":"2024-03-05T09:00:00Z",
        "durationSeconds":4000,"excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":0,
        "readings":1,"untilPeriodEnd":true}}]})");
    BuilderFor builder(analysis, OptionsFor("Portuguese"));
    const auto [start, duration] = builder->StartAndDuration(0);
    EXPECT_EQ(duration, "uma única leitura");
    EXPECT_EQ(start, builder->Clock(1709632800000LL));
    EXPECT_EQ(FactLines(*builder), QStringList({"events[0].excursion.durationSeconds=uma única leitura",
                                                "events[0].excursion.firstUtc=" + start}));
}

TEST(StartAndDuration, ExcursionWithGapOrAlarmTimes)
{
    const QJsonObject analysis = WithStep(Parse(R"({"events":[
        {"leadingTag":"p","direction":"high","startUtc":"2024-03-05T09:00:00Z","durationSeconds":4000,
         "excursion":{"tag":"p","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":1900,"gapSeconds":300}},
        {"leadingTag":"p","direction":"inside","startUtc":"2024-03-05T09:00:00Z","durationSeconds":4000}]})"));
    BuilderFor builder(analysis);
    EXPECT_EQ(builder->StartAndDuration(0), std::make_pair(QString("Tue 5 Mar, 10:00"), QString("about 31 min")));
    EXPECT_EQ(builder->StartAndDuration(1), std::make_pair(QString("Tue 5 Mar, 09:00"), QString("about 1 h 10 min")));
    EXPECT_EQ(FactLines(*builder),
              QStringList({"events[0].excursion.firstUtc=Tue 5 Mar, 10:00", "events[0].excursion.durationSeconds=about 31 min",
                           "events[1].startUtc=Tue 5 Mar, 09:00", "events[1].durationSeconds=about 1 h 10 min"}));
}

struct DeparturesCase {
    const char* name;
    const char* language;
    const char* extra;
    const char* named;
    const char* unnamed;
};

class SeveralDeparturesTable : public ::testing::TestWithParam<DeparturesCase> {};

TEST_P(SeveralDeparturesTable, NamedAndUnnamedForms)
{
    const std::string event = std::string(R"({"events":[{"leadingTag":"p","firstOutsideUtc":"2024-03-05T10:00:00Z",
        "departureCount":3,"outsideSeconds":1800,)") + GetParam().extra + "}]}";
    const QJsonObject analysis = WithStep(Parse(event.c_str()));
    AiReport::Options options = OptionsFor(GetParam().language);
    options.signalsByTag.insert("p", {"Pump", ""});
    BuilderFor builder(analysis, options);
    EXPECT_EQ(builder->SeveralDepartures(0, true), QString::fromUtf8(GetParam().named));
    EXPECT_EQ(builder->SeveralDepartures(0, false), QString::fromUtf8(GetParam().unnamed));
}

INSTANTIATE_TEST_SUITE_P(
    Events, SeveralDeparturesTable,
    ::testing::Values(
        DeparturesCase{"BackToNormal", "English", R"("direction":"high")",
                       "Pump first left its normal range Tue 5 Mar, 10:00; it rose 3 times, about 30 min outside in "
                       "total, and is back to normal.",
                       "First left its normal range Tue 5 Mar, 10:00; rose 3 times, about 30 min outside in total."},
        DeparturesCase{"StillOutsideWithGap", "English",
                       R"("direction":"low","outsideGapSeconds":240,"ongoing":true,
                          "excursion":{"tag":"p","untilPeriodEnd":true})",
                       "Pump first left its normal range Tue 5 Mar, 10:00; it dropped 3 times, about 30 min outside "
                       "in total (no readings for 4 min of that time), and was still outside it at the end of the period.",
                       "First left its normal range Tue 5 Mar, 10:00; dropped 3 times, about 30 min outside in total "
                       "(no readings for 4 min of that time), and still outside at the end of the period."},
        DeparturesCase{"BackInsideButOpen", "Spanish", R"("direction":"sideways","ongoing":true)",
                       "Pump salió de su rango normal por primera vez mar 5 mar, 10:00; subió 3 veces, alrededor de "
                       "30 min fuera de él en total; ya volvió a él, pero el incidente seguía abierto al final del período.",
                       "Salió de su rango normal por primera vez mar 5 mar, 10:00; subió 3 veces, alrededor de 30 min "
                       "fuera de él en total; el incidente seguía abierto al final del período."},
        DeparturesCase{"PortugueseLow", "Portuguese", R"("direction":"low")",
                       "Pump saiu da faixa normal pela primeira vez ter. 5 mar., 10:00; caiu 3 vezes, cerca de 30 min "
                       "fora dela no total, e já voltou ao normal.",
                       "Saiu da faixa normal pela primeira vez ter. 5 mar., 10:00; caiu 3 vezes, cerca de 30 min fora "
                       "dela no total."}),
    [](const ::testing::TestParamInfo<DeparturesCase>& info) { return std::string(info.param.name); });

TEST(SeveralDepartures, RecordsFactsInOrder)
{
    const QJsonObject analysis = WithStep(Parse(R"({"events":[{"leadingTag":"p","firstOutsideUtc":"2024-03-05T10:00:00Z",
        "departureCount":3,"outsideSeconds":1800,"outsideGapSeconds":240}]})"));
    BuilderFor builder(analysis);
    builder->SeveralDepartures(0, false);
    EXPECT_EQ(FactLines(*builder),
              QStringList({"events[0].firstOutsideUtc=Tue 5 Mar, 10:00", "events[0].departureCount=3",
                           "events[0].outsideSeconds=about 30 min", "events[0].outsideGapSeconds=4 min"}));
}

TEST(NameList, JoinsDistinctNamesInEachLanguage)
{
    const QJsonObject empty;
    BuilderFor english(empty);
    EXPECT_EQ(english->NameList({"A"}), "A");
    EXPECT_EQ(english->NameList({"A", "B", "A"}), "A and B");
    EXPECT_EQ(english->NameList({"A", "B", "C"}), "A, B and C");
    EXPECT_EQ(english->NameList({"A", "B", "C", "D", "E"}), "A, B, C and 2 more");
    EXPECT_EQ(english->NameList({}), "");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("es"))->NameList({"A", "B", "C", "D", "E"}), "A, B, C y 2 más");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("pt"))->NameList({"A", "B", "C", "D"}), "A, B, C e mais 1");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("pt"))->NameList({"A", "B"}), "A e B");
    EXPECT_TRUE(english->Facts().isEmpty());
}

}  // namespace

#include "builder.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReportTest::BuilderFor;
using AiReportTest::FactLines;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

struct SentenceCase {
    const char* name;
    const char* language;
    const char* analysis;
    const char* sentence;
};

class HeadlineSentence : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(HeadlineSentence, WordsThePeriod)
{
    const QJsonObject analysis = Parse(GetParam().analysis);
    AiReport::Options options = OptionsFor(GetParam().language);
    options.signalsByTag.insert("pump", {"Pump A", ""});
    BuilderFor builder(analysis, options);
    EXPECT_EQ(builder->Sentence(), QString::fromUtf8(GetParam().sentence));
}

#define PERIOD R"("period":{"fromUtc":"2024-03-05T00:00:00Z","toUtc":"2024-03-06T00:00:00Z","stepMs":600000})"
#define THREE_SIGNALS_TWO_REPORTING R"("perTagStats":{"a":{"count":5},"b":{"count":9}},"schema":{"missingTags":["c"]})"
#define VERIFIED R"("baselineTrust":"verified")"

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlineSentence,
    ::testing::Values(
        SentenceCase{"TwoOfThreeReportingWithPeriod", "English", "{" PERIOD "," THREE_SIGNALS_TWO_REPORTING "}",
                     "Both signals behaved normally from Tue 5 Mar, 00:00 to Wed 6 Mar, 00:00."},
        SentenceCase{"TwoReportingPortuguese", "Portuguese", "{" PERIOD "," THREE_SIGNALS_TWO_REPORTING "}",
                     "Os dois sinais se comportaram normalmente de ter. 5 mar., 00:00 a qua. 6 mar., 00:00."},
        SentenceCase{"OneSignalNoPeriod", "English", R"({"perTagStats":{"a":{"count":1}}})",
                     "The signal behaved normally."},
        SentenceCase{"OneSignalNoPeriodSpanish", "Spanish", R"({"perTagStats":{"a":{"count":1}}})",
                     "La señal se comportó con normalidad."},
        SentenceCase{"NoSignalReporting", "English", R"({"perTagStats":{"a":{"count":0}}})",
                     "All 0 signals behaved normally."},
        SentenceCase{"ThreeReportingWithPeriodSpanish", "Spanish",
                     "{" PERIOD R"(,"perTagStats":{"a":{"count":1},"b":{"count":1},"c":{"count":1}}})",
                     "Las 3 señales se comportaron con normalidad del mar 5 mar, 00:00 al mié 6 mar, 00:00."},
        SentenceCase{"AnalysisFailed", "English", R"({"analysisStatus":"analysis_failed"})",
                     "This period could not be analysed: the analysis failed. This does not mean that nothing happened."},
        SentenceCase{"InsufficientDataPortuguese", "Portuguese", R"({"analysisStatus":"insufficient_data"})",
                     "Este período não pôde ser analisado: não havia dados suficientes para aprender o comportamento "
                     "normal. Isso não significa que nada aconteceu."},
        SentenceCase{"NoDataSpanish", "Spanish", R"({"analysisStatus":"no_data"})",
                     "Este período no se pudo analizar: no se registraron datos en él. Esto no significa que no haya "
                     "pasado nada."},
        SentenceCase{"TooLittleData", "English", R"({"analysisStatus":"too_little_data"})",
                     "This period could not be analysed: there was too little new data to judge. This does not mean "
                     "that nothing happened."},
        SentenceCase{"OneEventSeveralDepartures", "English",
                     "{" PERIOD R"(,"events":[{"leadingTag":"pump","direction":"high","departureCount":2,
                       "departures":[{},{}],"firstOutsideUtc":"2024-03-05T10:00:00Z","outsideSeconds":1200,
                       "excursion":{"tag":"pump","firstUtc":"2024-03-05T10:00:00Z","durationSeconds":600}}]})",
                     "Pump A first left its normal range Tue 5 Mar, 10:00; it rose 2 times, about 20 min outside in "
                     "total, and is back to normal."},
        SentenceCase{"ThreeEventsTellsFirstInReportOrder", "English",
                     "{" PERIOD R"(,"events":[
                       {"rank":2,"leadingTag":"early","startUtc":"2024-03-05T01:00:00Z","durationSeconds":600},
                       {"rank":1,"leadingTag":"pump","startUtc":"2024-03-05T05:00:00Z","durationSeconds":1200},
                       {"rank":3,"leadingTag":"late","startUtc":"2024-03-05T09:00:00Z","durationSeconds":600}]})",
                     "3 incidents in this period. The most severe: Pump A behaved unusually for 20 min from Tue 5 Mar, "
                     "05:00, and is back to normal."},
        SentenceCase{"SingleReadingAtEndIgnoresGap", "English",
                     "{" PERIOD R"(,"events":[{"leadingTag":"pump","direction":"low","ongoing":true,
                       "excursion":{"tag":"pump","firstUtc":"2024-03-05T23:50:00Z","durationSeconds":0,"readings":1,
                       "untilPeriodEnd":true,"gapSeconds":300}}]})",
                     "Pump A had already left its normal range at its last reading of the period (Tue 5 Mar, 23:50)."},
        SentenceCase{"OngoingInsideIsUnusualOpen", "English",
                     "{" PERIOD R"(,"events":[{"leadingTag":"pump","direction":"inside","ongoing":true,
                       "startUtc":"2024-03-05T20:00:00Z","durationSeconds":14400}]})",
                     "Pump A has been behaving unusually for 4 hours, since Tue 5 Mar, 20:00, and was still doing so "
                     "at the end of the period."},
        SentenceCase{"StillOutsideWithGap", "English",
                     "{" PERIOD R"(,"events":[{"leadingTag":"pump","direction":"high","ongoing":true,
                       "excursion":{"tag":"pump","firstUtc":"2024-03-05T21:00:00Z","durationSeconds":10800,
                       "untilPeriodEnd":true,"gapSeconds":900}}]})",
                     "Pump A has been outside its normal range for about 3 h, since Tue 5 Mar, 21:00, and was still "
                     "outside it at the end of the period (no readings for 15 min of that time)."},
        SentenceCase{"ExcursionClosedSpanish", "Spanish",
                     "{" PERIOD R"(,"events":[{"leadingTag":"pump","direction":"high",
                       "excursion":{"tag":"pump","firstUtc":"2024-03-05T21:00:00Z","durationSeconds":1800,
                       "gapSeconds":60}}]})",
                     "Pump A estuvo fuera de su rango normal durante alrededor de 30 min desde mar 5 mar, 21:00 (sin "
                     "lecturas durante 1 min de ese tiempo) y ya volvió a la normalidad."},
        SentenceCase{"ExcursionReopened", "English",
                     "{" PERIOD R"(,"events":[{"leadingTag":"pump","direction":"low","ongoing":true,
                       "excursion":{"tag":"pump","firstUtc":"2024-03-05T21:00:00Z","durationSeconds":1800}}]})",
                     "Pump A was outside its normal range for about 30 min from Tue 5 Mar, 21:00; it is back inside "
                     "it, but the incident was still open at the end of the period."},
        SentenceCase{"OutsideRangeWithoutExcursionClosed", "Portuguese",
                     "{" PERIOD R"(,"events":[{"leadingTag":"pump","direction":"high",
                       "startUtc":"2024-03-05T08:00:00Z","durationSeconds":3600}]})",
                     "Pump A saiu da faixa normal em um incidente de 1 hora a partir de ter. 5 mar., 08:00 e já voltou "
                     "ao normal."},
        SentenceCase{"OutsideRangeWithoutExcursionOpen", "English",
                     "{" PERIOD R"(,"events":[{"leadingTag":"pump","direction":"low","ongoing":true,
                       "startUtc":"2024-03-05T08:00:00Z","durationSeconds":3700}]})",
                     "Pump A left its normal range in an incident that has lasted about 1 hour, since Tue 5 Mar, 08:00, "
                     "and was still open at the end of the period."}),
    [](const ::testing::TestParamInfo<SentenceCase>& info) { return std::string(info.param.name); });

TEST(HeadlineSentence, RecordsFactsOfEachCase)
{
    const QJsonObject allNormal = Parse("{" PERIOD R"(,"perTagStats":{"a":{"count":1},"b":{"count":1},"c":{"count":1}}})");
    BuilderFor normal(allNormal);
    normal->Sentence();
    EXPECT_EQ(FactLines(*normal), QStringList({"signals(perTagStats,schema.missingTags).reporting=3",
                                               "period.fromUtc=Tue 5 Mar, 00:00", "period.toUtc=Wed 6 Mar, 00:00"}));

    const QJsonObject notAnalysed = Parse(R"({"analysisStatus":"no_data","events":[{"startUtc":"x"}]})");
    BuilderFor skipped(notAnalysed);
    skipped->Sentence();
    EXPECT_TRUE(skipped->Facts().isEmpty());

    const QJsonObject twoEvents = Parse("{" PERIOD R"(,"events":[
        {"leadingTag":"pump","direction":"low","ongoing":true,
         "excursion":{"tag":"pump","firstUtc":"2024-03-05T23:50:00Z","durationSeconds":0,"readings":1,
                      "untilPeriodEnd":true,"gapSeconds":300}},
        {"startUtc":"2024-03-05T01:00:00Z"}]})");
    BuilderFor incidents(twoEvents);
    EXPECT_TRUE(incidents->Sentence().startsWith("2 incidents in this period. The most severe: pump had already"));
    EXPECT_EQ(FactLines(*incidents),
              QStringList({"events[0].excursion.durationSeconds=a single reading",
                           "events[0].excursion.firstUtc=Tue 5 Mar, 23:50", "events[0].excursion.gapSeconds=5 min",
                           "len(events)=2"}));
}

}  // namespace

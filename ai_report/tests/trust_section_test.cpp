#include "builder.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReportTest::BuilderFor;
using AiReportTest::FactLines;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

struct TrustCase {
    const char* name;
    const char* language;
    const char* analysis;
    const char* trust;
};

class TrustSection : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustSection, TellsHowFarToTrust)
{
    const QJsonObject analysis = Parse(GetParam().analysis);
    AiReport::Options options = OptionsFor(GetParam().language);
    options.signalsByTag.insert("c", {"Tank level", ""});
    BuilderFor builder(analysis, options);
    EXPECT_EQ(builder->Trust(), QString::fromUtf8(GetParam().trust));
}

#define FIVE_SIGNALS \
    R"("perTagStats":{"a":{"count":1},"b":{"count":1},"c":{"count":1},"d":{"count":1},"e":{"count":1}})"
#define BASELINE(from, to) R"("period":{"baselineFromUtc":")" from R"(","baselineToUtc":")" to R"("})"

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustSection,
    ::testing::Values(
        TrustCase{"FiveSignalsThirtyDays", "English",
                  "{" FIVE_SIGNALS "," BASELINE("2024-02-01T00:00:00Z", "2024-03-02T00:00:00Z") "}",
                  "Based on 30 days of history, all 5 signals reporting."},
        TrustCase{"SomeReporting", "English",
                  R"({"perTagStats":{"a":{"count":1},"b":{"count":1},"c":{}}})",
                  "2 of 3 signals reporting (no data: Tank level)."},
        TrustCase{"SomeReportingSpanish", "Spanish",
                  R"({"perTagStats":{"a":{"count":1},"b":{"count":1},"c":{}}})",
                  "2 de 3 señales con datos (sin datos: Tank level)."},
        TrustCase{"OnlySignalMissing", "English", R"({"schema":{"missingTags":["x"]}})", "No data from its only signal."},
        TrustCase{"OneReportingPortuguese", "Portuguese", R"({"perTagStats":{"a":{"count":3}}})",
                  "1 sinal com dados."},
        TrustCase{"BothReporting", "English", R"({"perTagStats":{"a":{"count":3},"b":{"count":3}}})",
                  "Both signals reporting."},
        TrustCase{"NoSignalsNoHistory", "English", R"({})", ""},
        TrustCase{"HistoryWithoutSignals", "English", "{" BASELINE("2024-03-01T00:00:00Z", "2024-03-02T10:00:00Z") "}",
                  "Based on 34 hours of history."},
        TrustCase{"TwentyMinutesIsOneHour", "Portuguese",
                  "{" BASELINE("2024-03-01T00:00:00Z", "2024-03-01T00:20:00Z") "}", "Com base em 1 hora de histórico."},
        TrustCase{"DayAndAHalfIsTwoDays", "Spanish",
                  "{" BASELINE("2024-03-01T00:00:00Z", "2024-03-02T12:00:00Z") "}", "Basado en 2 días de historial."},
        TrustCase{"BaselineBackwards", "English",
                  R"({"perTagStats":{"a":{"count":1},"b":{"count":1},"c":{"count":1}},)" BASELINE(
                      "2024-03-02T00:00:00Z", "2024-03-01T00:00:00Z") "}",
                  "All 3 signals reporting."},
        TrustCase{"NotAnalysedOnlySignals", "English",
                  R"({"analysisStatus":"no_data","perTagStats":{"a":{"count":0}},"baselineTrust":"unverified",
                     "resolution":{"reduced":true,"stepMs":300000},
                     "dataGaps":[{"tag":"a","fromMs":0,"toMs":1000,"seconds":1}],)" BASELINE(
                      "2024-03-01T00:00:00Z", "2024-03-02T00:00:00Z") "}",
                  "No data from its only signal."},
        TrustCase{"GapsOverlappingAndOthersSingular", "English",
                  R"({"dataGapCount":3,"dataGaps":[
                       {"tag":"a","fromMs":0,"toMs":3600000,"seconds":3600,"fromUtc":"2024-03-05T10:00:00Z"},
                       {"tag":"c","fromMs":1800000,"toMs":7200000,"seconds":5400},
                       {"tag":"b","fromMs":9000000,"toMs":9600000,"seconds":600}]})",
                  "No readings from a and Tank level for 1 h from Tue 5 Mar, 10:00. See the engineering detail for 1 "
                  "other stretch without readings."},
        TrustCase{"GapsOthersPluralPortuguese", "Portuguese",
                  R"({"dataGapCount":12,"dataGaps":[
                       {"tag":"a","fromMs":0,"toMs":3600000,"seconds":3600,"fromUtc":"2024-03-05T10:00:00Z"},
                       {"tag":"c","fromMs":1800000,"toMs":7200000,"seconds":5400},
                       {"tag":"b","fromMs":9000000,"toMs":9600000,"seconds":600}]})",
                  "Sem leituras de a e Tank level por 1 h a partir de ter. 5 mar., 10:00. Veja no detalhe técnico 10 "
                  "outros trechos sem leituras."},
        TrustCase{"GapCountFromArray", "Spanish",
                  R"({"dataGaps":[{"tag":"a","fromMs":0,"toMs":100,"seconds":0,"fromUtc":"2024-03-05T10:00:00Z"},
                                  {"tag":"b","fromMs":500,"toMs":900}]})",
                  "Sin lecturas de a durante 0 min desde mar 5 mar, 10:00. Vea en el detalle técnico 1 otro tramo sin "
                  "lecturas."},
        TrustCase{"FirstGapWithoutLengthNamesNobody", "English",
                  R"({"dataGapCount":2,"dataGaps":[{"tag":"a","fromMs":100,"toMs":100},{"tag":"b","fromMs":0,"toMs":900}]})",
                  "See the engineering detail for 2 other stretches without readings."},
        TrustCase{"Unverified", "English", R"({"baselineTrust":"unverified"})",
                  "The normal behaviour could not be verified yet, so treat this result with caution."},
        TrustCase{"OtherTrustIsNoCaution", "English", R"({"baselineTrust":"pending"})", ""},
        TrustCase{"HeldReference", "English", R"({"reference":{"state":"held","shiftedShare":0.234}})",
                  "23 % of the data since the normal behaviour was learned differs from it; the earlier baseline is "
                  "kept, so a slow change stays visible."},
        TrustCase{"HeldShareAboveOneSpanish", "Spanish", R"({"reference":{"state":"held","shiftedShare":1.7}})",
                  "100 % de los datos desde que se aprendió el comportamiento normal difieren de él; se mantiene la "
                  "línea base anterior, así que un cambio lento sigue visible."},
        TrustCase{"HeldNegativeSharePortuguese", "Portuguese", R"({"reference":{"state":"held","shiftedShare":-0.3}})",
                  "0 % dos dados desde que o comportamento normal foi aprendido diferem dele; a linha de base anterior "
                  "foi mantida, então uma mudança lenta continua visível."},
        TrustCase{"HeldWithoutShare", "English", R"({"reference":{"state":"held","shiftedShare":"0.5"}})", ""},
        TrustCase{"Rebuilt", "Spanish", R"({"analysisStatus":"model_retrained"})",
                  "El modelo se rehízo en esta ejecución porque el guardado no se podía usar."},
        TrustCase{"Reduced", "English", R"({"resolution":{"reduced":true,"stepMs":300000}})",
                  "Analysed in 5 min steps because of the data volume."},
        TrustCase{"ReducedWithoutStep", "Portuguese", R"({"resolution":{"reduced":true}})",
                  "Analisado em passos de 0 min por causa do volume de dados."}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

TEST(TrustSection, RecordsFactsInOrder)
{
    const QJsonObject analysis = Parse(R"({"perTagStats":{"a":{"count":1},"b":{},"c":{"count":4}},
        "period":{"baselineFromUtc":"2024-03-01T00:00:00Z","baselineToUtc":"2024-03-04T00:00:00Z"},
        "dataGapCount":4,"dataGaps":[{"tag":"b","fromMs":0,"toMs":60000,"seconds":60,"fromUtc":"2024-03-05T10:00:00Z"}],
        "baselineTrust":"unverified","reference":{"state":"held","shiftedShare":0.5},
        "analysisStatus":"model_retrained","resolution":{"reduced":true,"stepMs":600000}})");
    BuilderFor builder(analysis);
    EXPECT_EQ(builder->Trust(),
              "Based on 3 days of history, 2 of 3 signals reporting (no data: b). No readings from b for 1 min from "
              "Tue 5 Mar, 10:00. See the engineering detail for 3 other stretches without readings. The normal "
              "behaviour could not be verified yet, so treat this result with caution. 50 % of the data since the "
              "normal behaviour was learned differs from it; the earlier baseline is kept, so a slow change stays "
              "visible. The model was rebuilt in this run because the stored one could not be used. Analysed in "
              "10 min steps because of the data volume.");
    EXPECT_EQ(FactLines(*builder),
              QStringList({"signals(perTagStats,schema.missingTags).total=3",
                           "signals(perTagStats,schema.missingTags).reporting=2",
                           "span(period.baselineFromUtc,period.baselineToUtc)=3 days", "dataGaps[0].seconds=1 min",
                           "dataGaps[0].fromUtc=Tue 5 Mar, 10:00", "dataGapCount=3", "reference.shiftedShare=50 %",
                           "resolution.stepMs=10 min"}));
    // The span fact carries the seconds, the gap-count fact the number of other gaps.
    EXPECT_EQ(builder->Facts()[2].toObject().value("value"), QJsonValue(259200));
    EXPECT_EQ(builder->Facts()[5].toObject().value("value"), QJsonValue(3));
}

}  // namespace

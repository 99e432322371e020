#include "builder.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReportTest::BuilderFor;
using AiReportTest::FactLines;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

struct ComparisonCase {
    const char* name;
    const char* language;
    const char* analysis;
    const char* text;
};

class ComparisonSection : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(ComparisonSection, ComparesWithLastReport)
{
    const QJsonObject analysis = Parse(GetParam().analysis);
    AiReport::Options options = OptionsFor(GetParam().language);
    options.signalsByTag.insert("pump_a", {"Pump A", ""});
    options.signalsByTag.insert("tank_b", {"Tank B", ""});
    BuilderFor builder(analysis, options);
    EXPECT_EQ(builder->Comparison(), QString::fromUtf8(GetParam().text));
    if (QString::fromUtf8(GetParam().text).isEmpty())
        EXPECT_TRUE(builder->Facts().isEmpty());
}

#define PREV(extra) R"("previous":{"periodToUtc":"2024-03-04T00:00:00Z","incidentCount":1,"alarmSeconds":600)" extra "}"
#define CUR(extra) R"("current":{"periodFromUtc":"2024-03-04T00:00:00Z","incidentCount":2,"alarmSeconds":1200)" extra "}"

INSTANTIATE_TEST_SUITE_P(
    Cases, ComparisonSection,
    ::testing::Values(
        ComparisonCase{"FirstReport", "English", R"({})", ""},
        ComparisonCase{"EmptyPrevious", "English", R"({"comparison":{"previous":{},)" CUR("") "}}", ""},
        ComparisonCase{"NotAnalysed", "English",
                       R"({"analysisStatus":"no_data","comparison":{)" PREV("") "," CUR("") "}}", ""},
        ComparisonCase{"PreviousEndsAfterCurrentStarts", "English",
                       R"({"comparison":{"previous":{"periodToUtc":"2024-03-04T00:00:00.001Z"},)" CUR("") "}}", ""},
        ComparisonCase{"MissingCurrent", "English", R"({"comparison":{)" PREV("") "}}", ""},
        ComparisonCase{"CountsOnly", "English", R"({"comparison":{)" PREV("") "," CUR("") "}}",
                       "Incidents: 2 (last report: 1). Time in alarm: 20 min (last report: 10 min)."},
        ComparisonCase{"CountsOnlyPortuguese", "Portuguese", R"({"comparison":{)" PREV("") "," CUR("") "}}",
                       "Incidentes: 2 (relatório anterior: 1). Tempo em alarme: 20 min (relatório anterior: 10 min)."},
        ComparisonCase{"DoubleLengthHasNoNote", "English",
                       R"({"comparison":{)" PREV(R"(,"periodSeconds":3600)") "," CUR(R"(,"periodSeconds":7200)") "}}",
                       "Incidents: 2 (last report: 1). Time in alarm: 20 min (last report: 10 min)."},
        ComparisonCase{"LengthNoteFirstSpanish", "Spanish",
                       R"({"comparison":{)" PREV(R"(,"periodSeconds":3600)") "," CUR(R"(,"periodSeconds":7201)") "}}",
                       "Este período duró 2 h y el del informe anterior 1 h; los recuentos no son comparables. "
                       "Incidentes: 2 (informe anterior: 1). Tiempo en alarma: 20 min (informe anterior: 10 min)."},
        ComparisonCase{"ZeroLengthHasNoNote", "English",
                       R"({"comparison":{)" PREV(R"(,"periodSeconds":0)") "," CUR(R"(,"periodSeconds":86400)") "}}",
                       "Incidents: 2 (last report: 1). Time in alarm: 20 min (last report: 10 min)."},
        ComparisonCase{"SameSignals", "English",
                       R"({"comparison":{)" PREV(R"(,"signals":["pump_a","tank_b","gone"])") "," CUR(
                           R"(,"signals":["tank_b"])") "}}",
                       "Incidents: 2 (last report: 1). Time in alarm: 20 min (last report: 10 min). Same signals as "
                       "last report."},
        ComparisonCase{"NewSignalsByDisplayName", "English",
                       R"({"comparison":{)" PREV(R"(,"signals":["x"])") "," CUR(
                           R"(,"signals":["pump_a","x","tank_b","raw_tag",3])") "}}",
                       "Incidents: 2 (last report: 1). Time in alarm: 20 min (last report: 10 min). New: Pump A, Tank B, "
                       "raw_tag."},
        ComparisonCase{"NewSignalsPortuguese", "Portuguese",
                       R"({"comparison":{)" PREV("") "," CUR(R"(,"signals":["pump_a"])") "}}",
                       "Incidentes: 2 (relatório anterior: 1). Tempo em alarme: 20 min (relatório anterior: 10 min). "
                       "Novos: Pump A."}),
    [](const ::testing::TestParamInfo<ComparisonCase>& info) { return std::string(info.param.name); });

TEST(ComparisonSection, RecordsCountsDurationsThenLengths)
{
    const QJsonObject analysis = Parse(R"({"period":{"stepMs":600000},"comparison":{
        "previous":{"periodToUtc":"2024-03-04T00:00:00Z","incidentCount":1,"alarmSeconds":650,"periodSeconds":86400},
        "current":{"periodFromUtc":"2024-03-04T00:00:00Z","alarmSeconds":"x","periodSeconds":604800}}})");
    BuilderFor builder(analysis);
    EXPECT_EQ(builder->Comparison(),
              "This period lasted 7 days and the last report's 24 hours, so the counts are not like for like. Incidents: 0 "
              "(last report: 1). Time in alarm: 0 min (last report: about 10 min).");
    EXPECT_EQ(FactLines(*builder),
              QStringList({"comparison.current.incidentCount=0", "comparison.previous.incidentCount=1",
                           "comparison.current.alarmSeconds=0 min", "comparison.previous.alarmSeconds=about 10 min",
                           "comparison.current.periodSeconds=7 days", "comparison.previous.periodSeconds=24 hours"}));
}

}  // namespace

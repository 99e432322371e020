#include "verdict.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace AiReport;
using AiReportTest::Parse;

namespace {

struct VerdictCase {
    const char* name;
    const char* analysis;
    const char* key;
};

class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTable, DecidesFromAnalysis)
{
    EXPECT_EQ(VerdictKey(DecideVerdict(InputsFromAnalysis(Parse(GetParam().analysis)))), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Analyses, VerdictTable,
    ::testing::Values(
        VerdictCase{"MissingStatusIsPerformed", R"({})", "all_normal"},
        VerdictCase{"UpperCaseStatusIsPerformed", R"({"analysisStatus":"NO_DATA"})", "all_normal"},
        VerdictCase{"NoDataIsNotAnalysedWhateverEvents",
                    R"({"analysisStatus":"no_data","events":[{"ongoing":true}]})", "not_analysed"},
        VerdictCase{"DatasetUnreadable", R"({"analysisStatus":"dataset_unreadable"})", "not_analysed"},
        VerdictCase{"NonStringStatusReadsAsOk", R"({"analysisStatus":5,"events":[]})", "all_normal"},
        VerdictCase{"EventsNotAnArray", R"({"events":{"a":1}})", "all_normal"},
        VerdictCase{"HourLongVerified", R"({"baselineTrust":"verified","events":[{"durationSeconds":3600}]})",
                    "action_needed"},
        VerdictCase{"JustUnderAnHourVerified",
                    R"({"baselineTrust":"verified","events":[{"durationSeconds":3599}]})", "keep_watching"},
        VerdictCase{"HourLongUnverified", R"({"baselineTrust":"unverified","events":[{"durationSeconds":3600}]})",
                    "keep_watching"},
        VerdictCase{"VerifiedIsCaseSensitive", R"({"baselineTrust":"Verified","events":[{"durationSeconds":7200}]})",
                    "keep_watching"},
        VerdictCase{"OngoingUnverified", R"({"events":[{"ongoing":true}]})", "action_needed"},
        VerdictCase{"OngoingAsTextIsNotOngoing", R"({"events":[{"ongoing":"true"}]})", "keep_watching"},
        VerdictCase{"SignalsPerEventNotSummed",
                    R"({"baselineTrust":"verified","events":[{"sensors":[{"direction":"high"}]},
                                                            {"sensors":[{"direction":"low"}]}]})",
                    "keep_watching"},
        VerdictCase{"TwoSignalsInOneEvent",
                    R"({"baselineTrust":"verified","events":[{"sensors":[{"direction":"high"},{"direction":"low"}]}]})",
                    "action_needed"},
        VerdictCase{"InsideNeverCounts",
                    R"({"baselineTrust":"verified","events":[{"sensors":[{"direction":"inside","contribution":1},
                                                                          {"direction":"inside"}]}]})",
                    "keep_watching"},
        VerdictCase{"ContributionQuarterCounts",
                    R"({"baselineTrust":"verified","events":[{"sensors":[{"contribution":0.25},{"direction":"high"}]}]})",
                    "action_needed"},
        VerdictCase{"ContributionJustBelowQuarter",
                    R"({"baselineTrust":"verified","events":[{"sensors":[{"contribution":0.2499},{"direction":"high"}]}]})",
                    "keep_watching"},
        VerdictCase{"DurationAsTextReadsZero",
                    R"({"baselineTrust":"verified","events":[{"durationSeconds":"7200"}]})", "keep_watching"},
        VerdictCase{"FractionalDurationReadsZero",
                    R"({"baselineTrust":"verified","events":[{"durationSeconds":3600.5}]})", "keep_watching"},
        VerdictCase{"HugeDurationReadsZero",
                    R"({"baselineTrust":"verified","events":[{"durationSeconds":1e300}]})", "keep_watching"},
        VerdictCase{"EventThatIsNoObject", R"({"baselineTrust":"verified","events":[null, 7, "x"]})",
                    "keep_watching"}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST(InputsFromAnalysis, CountsSignalsOfOneEvent)
{
    const VerdictInputs inputs = InputsFromAnalysis(Parse(R"({"events":[
        {"sensors":[{"direction":"inside"}]},
        {"sensors":[]},
        {"sensors":[{"direction":"high"},{"direction":"sideways","contribution":0.9},{"contribution":0.1}],
         "durationSeconds":120, "ongoing":false}]})"));
    EXPECT_TRUE(inputs.performed);
    EXPECT_EQ(inputs.eventCount, 3);
    EXPECT_EQ(inputs.longestSeconds, 120);
    EXPECT_FALSE(inputs.anyOngoing);
    EXPECT_EQ(inputs.maxSensors, 2);
    EXPECT_FALSE(inputs.baselineVerified);
}

TEST(InputsFromAnalysis, NaNContributionDoesNotCount)
{
    QJsonObject sensor{{"contribution", std::numeric_limits<double>::quiet_NaN()}};
    QJsonObject second{{"direction", "high"}};
    QJsonObject event{{"sensors", QJsonArray{sensor, second}}};
    QJsonObject analysis{{"baselineTrust", "verified"}, {"events", QJsonArray{event}}};
    EXPECT_EQ(InputsFromAnalysis(analysis).maxSensors, 1);
}

TEST(VerdictKey, OutOfRangeValueIsNotAnalysed)
{
    EXPECT_EQ(VerdictKey(static_cast<Verdict>(7)), "not_analysed");
    EXPECT_EQ(VerdictKey(static_cast<Verdict>(-1)), "not_analysed");
}

TEST(StyleOf, GivesColourIconTintAndWord)
{
    struct Row {
        Verdict verdict;
        const char* color;
        const char* icon;
        const char* tint;
        const char* english;
        const char* portuguese;
        const char* spanish;
    };
    const Row rows[] = {
        {Verdict::AllNormal, "#1a7f37", "✓", "#dafbe1", "All normal", "Tudo normal", "Todo normal"},
        {Verdict::KeepWatching, "#9a6700", "!", "#fff8c5", "Keep watching", "Acompanhar", "Vigilar"},
        {Verdict::ActionNeeded, "#cf222e", "▲", "#ffebe9", "Action needed", "Ação necessária", "Acción necesaria"},
        {Verdict::NotAnalysed, "#57606a", "?", "#eaeef2", "Not analysed", "Não analisado", "No analizado"},
    };
    for (const Row& row : rows) {
        const VerdictStyle style = StyleOf(row.verdict);
        EXPECT_EQ(style.color, row.color);
        EXPECT_EQ(style.icon, QString::fromUtf8(row.icon));
        EXPECT_EQ(style.tint, row.tint);
        EXPECT_EQ(VerdictWord(row.verdict, "English"), QString::fromUtf8(row.english));
        EXPECT_EQ(VerdictWord(row.verdict, "Portuguese"), QString::fromUtf8(row.portuguese));
        EXPECT_EQ(VerdictWord(row.verdict, "Spanish"), QString::fromUtf8(row.spanish));
    }
}

}  // namespace

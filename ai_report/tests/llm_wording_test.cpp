#include "ai_report_document.h"
#include "llm_numbers.h"
#include "report_language.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReportTest::Parse;

namespace {

// A small document whose context holds 3.5, "overnight", "Monday" and the tag pump_a.
QJsonObject Document()
{
    return Parse(R"json({"language":"English","signalNames":["Pump A","pump_a"],
        "verdict":{"word":"Keep watching","key":"keep_watching"},
        "sentence":"Pump A rose overnight to 3.5 bar on Monday.","action":"x","trust":"y",
        "periodLabel":"Period: Tue 5 Mar, 00:00 to Wed 6 Mar, 00:00 (UTC)","comparison":"","spikes":"",
        "cards":[{"title":"Pump A","unit":"bar","lines":["Started at 12,75."],
                  "others":[{"name":"Tank","label":"went below its normal range"}]}],
        "facts":[{"text":"42","source":"hidden"}]})json");
}

struct WordingCase {
    const char* name;
    const char* answer;
    const char* reason;        // empty when accepted
    const char* explanation;   // the stored text when accepted
};

class WordingCheck : public ::testing::TestWithParam<WordingCase> {};

TEST_P(WordingCheck, AcceptsOrRefusesWithReason)
{
    QJsonObject document = Document();
    const QJsonObject before = document;
    QString reason = "stale";
    const bool accepted = AiReport::ApplyLlmWording(document, QString::fromUtf8(GetParam().answer), reason);
    EXPECT_EQ(reason, QString::fromUtf8(GetParam().reason));
    EXPECT_EQ(accepted, reason.isEmpty());
    if (accepted)
        EXPECT_EQ(document["explanations"].toString(), QString::fromUtf8(GetParam().explanation));
    else
        EXPECT_EQ(document, before);
}


INSTANTIATE_TEST_SUITE_P(
    Answers, WordingCheck,
    ::testing::Values(
        WordingCase{"Plain", "POSSIBLE_EXPLANATIONS: A stuck valve or a worn seal.", "", "A stuck valve or a worn seal."},
        WordingCase{"PreambleAndLines", "Sure.\nPOSSIBLE_EXPLANATIONS :\n  A clogged filter\n\tor a leak.\n", "",
                    "A clogged filter or a leak."},
        WordingCase{"BoldMarkerAndBackticks", "**POSSIBLE_EXPLANATIONS:** A `pump_a` bearing wearing out.", "",
                    "A pump_a bearing wearing out."},
        WordingCase{"NoMarker", "A stuck valve.", "the answer has no POSSIBLE_EXPLANATIONS line", ""},
        WordingCase{"MarkerInOtherCase", "possible_explanations: A stuck valve.",
                    "the answer has no POSSIBLE_EXPLANATIONS line", ""},
        WordingCase{"EmptyAfterMarker", "Text\nPOSSIBLE_EXPLANATIONS:   \n ", "the possible explanations are empty", ""},
        WordingCase{"Suggests", "POSSIBLE_EXPLANATIONS: The pattern suggests a stuck valve.",
                    "the possible explanations contain an instruction or recommendation (\"suggests\"): they list "
                    "possible causes only",
                    ""},
        WordingCase{"ConsiderUpperCase", "POSSIBLE_EXPLANATIONS: CONSIDER a leak.",
                    "the possible explanations contain an instruction or recommendation (\"CONSIDER\"): they list "
                    "possible causes only",
                    ""},
        WordingCase{"PortugueseRecommendation", "POSSIBLE_EXPLANATIONS: É necessário trocar o filtro.",
                    "the possible explanations contain an instruction or recommendation (\"É necessário\"): they list "
                    "possible causes only",
                    ""},
        WordingCase{"SpanishShould", "POSSIBLE_EXPLANATIONS: Debería revisarse la bomba.",
                    "the possible explanations contain an instruction or recommendation (\"Debería\"): they list "
                    "possible causes only",
                    ""},
        WordingCase{"ImperativeAfterSentence", "POSSIBLE_EXPLANATIONS: A leak. Also inspect the seal.",
                    "the possible explanations contain an instruction or recommendation (\"inspect\"): they list "
                    "possible causes only",
                    ""},
        WordingCase{"VerbInsideSentenceIsNoInstruction",
                    "POSSIBLE_EXPLANATIONS: Operators may inspect the line less often.", "",
                    "Operators may inspect the line less often."},
        WordingCase{"NumbersAsTheReportWritesThem", "POSSIBLE_EXPLANATIONS: The level of 3.5 bar and 12,75.", "",
                    "The level of 3.5 bar and 12,75."},
        WordingCase{"CommaIsNoDecimalMarkInEnglish", "POSSIBLE_EXPLANATIONS: The level of 3,5 bar.",
                    "the answer contains the number 3, which is not in the report", ""},
        WordingCase{"NumberNotInReport", "POSSIBLE_EXPLANATIONS: Pressure near 42 bar.",
                    "the answer contains the number 42, which is not in the report", ""},
        WordingCase{"NightMatchesOvernight", "POSSIBLE_EXPLANATIONS: A night shift change or a monday restart.", "",
                    "A night shift change or a monday restart."},
        WordingCase{"TimeNotInReport", "POSSIBLE_EXPLANATIONS: Cleaning on Friday.",
                    "the answer mentions a time (Friday) that is not in the report", ""},
        WordingCase{"MayIsNoTime", "POSSIBLE_EXPLANATIONS: A seal may leak; marzo and tarde pass.", "",
                    "A seal may leak; marzo and tarde pass."},
        WordingCase{"UnknownSignal", "POSSIBLE_EXPLANATIONS: Linked to tank_b.level changes.",
                    "the answer names the signal tank_b.level, which is not in the report", ""},
        WordingCase{"Abbreviation", "POSSIBLE_EXPLANATIONS: Wear, e.g. of a seal.",
                    "the answer names the signal e.g, which is not in the report", ""},
        WordingCase{"SecondMarker", "POSSIBLE_EXPLANATIONS: A leak POSSIBLE_EXPLANATIONS: again.",
                    "the answer names the signal POSSIBLE_EXPLANATIONS, which is not in the report", ""}),
    [](const ::testing::TestParamInfo<WordingCase>& info) { return std::string(info.param.name); });

TEST(WordingCheck, LengthIsCountedAfterCollapsing)
{
    QJsonObject document = Document();
    QString reason;
    const QString spread = QString(300, 'a') + "\n\n   " + QString(299, 'b');
    EXPECT_TRUE(AiReport::ApplyLlmWording(document, "POSSIBLE_EXPLANATIONS: " + spread, reason)) << reason.toStdString();
    EXPECT_EQ(document["explanations"].toString().size(), 600);
    EXPECT_FALSE(AiReport::ApplyLlmWording(document, "POSSIBLE_EXPLANATIONS: " + QString(601, 'a'), reason));
    EXPECT_EQ(reason, "the possible explanations are longer than a short paragraph");
}

TEST(WordingCheck, NumbersOnlyFromTheDocumentContext)
{
    QJsonObject document = Parse(R"({"sentence":"no numbers here"})");
    QString reason;
    EXPECT_FALSE(AiReport::ApplyLlmWording(document, "POSSIBLE_EXPLANATIONS: 1 leak.", reason));
    EXPECT_EQ(reason, "the answer contains the number 1, which is not in the report");
}

TEST(LlmContext, TenKeysFromTheDocument)
{
    const QJsonObject context = AiReport::LlmContext(Document());
    EXPECT_EQ(context, Parse(R"json({"language":"English","signals":["Pump A","pump_a"],"verdict":"Keep watching",
        "templateSummary":"Pump A rose overnight to 3.5 bar on Monday.","action":"x","trust":"y",
        "period":"Period: Tue 5 Mar, 00:00 to Wed 6 Mar, 00:00 (UTC)","comparison":"","spikes":"",
        "incidents":[{"signal":"Pump A","unit":"bar","facts":["Started at 12,75."],
                      "movedWith":["Tank went below its normal range"]}]})json"));
    EXPECT_EQ(AiReport::LlmContext(Parse(R"({"cards":[{"title":"T"}]})")),
              Parse(R"({"incidents":[{"signal":"T","movedWith":[]}]})"));
    EXPECT_EQ(AiReport::LlmContext({}), Parse(R"({"incidents":[]})"));
}

TEST(NumbersIn, ReadsTheLanguagesDecimalMarkAndGrouping)
{
    const QLocale english = AiReport::LocaleForLanguage("English");
    const QLocale portuguese = AiReport::LocaleForLanguage("Portuguese");
    const QLocale spanish = AiReport::LocaleForLanguage("Spanish");
    const struct {
        const char* text;
        const QLocale& locale;
        QSet<QString> numbers;
    } cases[] = {
        {"-3.5 and 1,234.5 on 2024-05-01", english, {"3.5", "1234.5", "2024", "05", "01"}},
        {"2,251 and 2.251 and 3,5 and 1,2345", english, {"2251", "2.251", "3", "5", "1", "2345"}},
        {"2.251,5 and 2,251 and 12.75", portuguese, {"2251.5", "2.251", "12", "75"}},
        {"1.000.000,25", spanish, {"1000000.25"}},
        {"none", english, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AiReport::NumbersIn(c.text, c.locale), c.numbers) << c.text;
}

TEST(WordingCheckNumbers, AGroupingSeparatorNeverPassesForADecimalMark)
{
    QJsonObject english = Document();
    english.insert("sentence", "Pump A rose to 2,251 bar.");
    QString reason;
    QJsonObject document = english;
    EXPECT_FALSE(AiReport::ApplyLlmWording(document, "POSSIBLE_EXPLANATIONS: A level of 2.251 may cause it.", reason));
    EXPECT_EQ(reason, "the answer contains the number 2.251, which is not in the report");
    document = english;
    EXPECT_TRUE(AiReport::ApplyLlmWording(document, "POSSIBLE_EXPLANATIONS: A level of 2,251 may cause it.", reason))
        << reason.toStdString();

    QJsonObject portuguese = Document();
    portuguese.insert("language", "Portuguese");
    portuguese.insert("sentence", "A bomba subiu para 2.251,5 bar.");
    document = portuguese;
    EXPECT_FALSE(AiReport::ApplyLlmWording(document, "POSSIBLE_EXPLANATIONS: 2,251 pode ter causado.", reason));
    EXPECT_EQ(reason, "the answer contains the number 2.251, which is not in the report");
    document = portuguese;
    EXPECT_TRUE(AiReport::ApplyLlmWording(document, "POSSIBLE_EXPLANATIONS: 2.251,5 pode ter causado.", reason))
        << reason.toStdString();
}

TEST(InstructionIn, RecommendationWinsOverEarlierImperative)
{
    EXPECT_EQ(AiReport::InstructionIn("Check it. It might be wise to consider"), "consider");
    EXPECT_EQ(AiReport::InstructionIn("Replace the seal"), "Replace");
    EXPECT_EQ(AiReport::InstructionIn("and then: meça a pressão"), "meça");
    EXPECT_TRUE(AiReport::InstructionIn("A worn seal.").isNull());
}

}  // namespace

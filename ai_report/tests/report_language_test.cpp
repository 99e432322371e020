#include "report_language.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace AiReport;

namespace {

struct LanguageCase {
    const char* setting;
    const char* normalized;
};

class NormalizeLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(NormalizeLanguage, GivesCanonicalOrTrimmedValue)
{
    EXPECT_EQ(NormalizeReportLanguage(QString::fromUtf8(GetParam().setting)), QString::fromUtf8(GetParam().normalized));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NormalizeLanguage,
    ::testing::Values(LanguageCase{"", "English"}, LanguageCase{"   ", "English"}, LanguageCase{"EN", "English"},
                      LanguageCase{"english", "English"}, LanguageCase{"  PT-BR  ", "Portuguese"},
                      LanguageCase{"PORTUGUÊS", "Portuguese"}, LanguageCase{"portugues", "Portuguese"},
                      LanguageCase{"Brazilian Portuguese", "Portuguese"},
                      LanguageCase{"brazilian  portuguese", "brazilian  portuguese"},
                      LanguageCase{"Español", "Spanish"}, LanguageCase{"ES", "Spanish"},
                      LanguageCase{"espanol", "Spanish"}, LanguageCase{" Français ", "Français"},
                      LanguageCase{"pt_BR", "pt_BR"}));

TEST(TextForLanguage, ChoosesByNormalizedLanguageAndFallsBackToEnglish)
{
    EXPECT_EQ(TextForLanguage(" pt ", "en", "pt", "es"), "pt");
    EXPECT_EQ(TextForLanguage("Español", "en", "pt", "es"), "es");
    EXPECT_EQ(TextForLanguage("Français", "en", "pt", "es"), "en");
    EXPECT_EQ(TextForLanguage("Spanish", "%1 a", "%1 b", "%1 c"), "%1 c");
}

TEST(LocaleForLanguage, UsesBrazilSpainOrBritishEnglish)
{
    EXPECT_EQ(LocaleForLanguage("pt-br"), QLocale(QLocale::Portuguese, QLocale::Brazil));
    EXPECT_EQ(LocaleForLanguage("Spanish"), QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(LocaleForLanguage("Français"), QLocale(QLocale::English, QLocale::UnitedKingdom));
}

struct DurationCase {
    qint64 seconds;
    const char* english;
    const char* portuguese;
    const char* spanish;
};

class FormatDurationTable : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTable, WordsDurationInEachLanguage)
{
    const DurationCase& c = GetParam();
    EXPECT_EQ(FormatDuration(c.seconds, "English"), QString::fromUtf8(c.english));
    EXPECT_EQ(FormatDuration(c.seconds, "pt"), QString::fromUtf8(c.portuguese));
    EXPECT_EQ(FormatDuration(c.seconds, "es"), QString::fromUtf8(c.spanish));
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, FormatDurationTable,
    ::testing::Values(
        DurationCase{-5, "0 min", "0 min", "0 min"}, DurationCase{0, "0 min", "0 min", "0 min"},
        DurationCase{std::numeric_limits<qint64>::min(), "0 min", "0 min", "0 min"},
        DurationCase{1, "less than a minute", "menos de um minuto", "menos de un minuto"},
        DurationCase{59, "less than a minute", "menos de um minuto", "menos de un minuto"},
        DurationCase{60, "1 min", "1 min", "1 min"}, DurationCase{119, "1 min", "1 min", "1 min"},
        DurationCase{3599, "59 min", "59 min", "59 min"}, DurationCase{3600, "1 h", "1 h", "1 h"},
        DurationCase{3660, "1 h 1 min", "1 h 1 min", "1 h 1 min"}, DurationCase{90000, "25 h", "25 h", "25 h"},
        DurationCase{172799, "47 h 59 min", "47 h 59 min", "47 h 59 min"},
        DurationCase{172800, "2 days", "2 dias", "2 días"}, DurationCase{176399, "2 days", "2 dias", "2 días"},
        DurationCase{190800, "2 days 5 h", "2 dias 5 h", "2 días 5 h"},
        DurationCase{1000 * 86400LL + 23 * 3600, "1000 days 23 h", "1000 dias 23 h", "1000 días 23 h"},
        DurationCase{std::numeric_limits<qint64>::max(), "106751991167300 days 15 h", "106751991167300 dias 15 h",
                     "106751991167300 días 15 h"}));

}  // namespace

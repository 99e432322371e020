#include "builder.h"
#include "number_texts.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AiReport;
using AiReportTest::BuilderFor;
using AiReportTest::FactLines;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

TEST(FormatPercent, ClampsAndRoundsInLocale)
{
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    EXPECT_EQ(FormatPercent(-0.2, english), "0 %");
    EXPECT_EQ(FormatPercent(0.005, english), "1 %");
    EXPECT_EQ(FormatPercent(0.374, english), "37 %");
    EXPECT_EQ(FormatPercent(1.2, english), "100 %");
    EXPECT_EQ(FormatPercent(std::nan(""), english), "0 %");
    EXPECT_EQ(FormatPercent(0.5, QLocale(QLocale::Portuguese, QLocale::Brazil)), "50 %");
}

TEST(FormatSignificant, AboutThreeSignificantDigits)
{
    const QLocale c = QLocale::c();
    const std::pair<double, const char*> cases[] = {
        {0, "0"},        {250.4, "250"},       {150.5, "151"},       {-150.5, "-151"},     {12.345, "12.3"},
        {5.678, "5.68"}, {0.5, "0.500"},       {0.012345, "0.0123"}, {0.00012, "0.0001"},  {24, "24.0"},
        {18.2, "18.2"},  {1234567.5, "1234568"}, {INFINITY, "-"},    {-INFINITY, "-"},     {NAN, "-"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatSignificant(value, c), text) << value;
    EXPECT_EQ(FormatSignificant(1234.4, QLocale(QLocale::English, QLocale::UnitedKingdom)), "1,234");
    EXPECT_EQ(FormatSignificant(12.345, QLocale(QLocale::Spanish, QLocale::Spain)), "12,3");
}

TEST(JsonText, DisplayTextOfAnyValue)
{
    EXPECT_EQ(JsonText(QJsonValue("x y")), "x y");
    EXPECT_EQ(JsonText(QJsonValue(42)), "42");
    EXPECT_EQ(JsonText(QJsonValue(0.25)), "0.25");
    EXPECT_EQ(JsonText(QJsonValue(1.0 / 3.0)), "0.3333333333");
    EXPECT_EQ(JsonText(QJsonValue(5000)), "5000");
    EXPECT_EQ(JsonText(QJsonValue(false)), "false");
    EXPECT_EQ(JsonText(QJsonValue()), "-");
    EXPECT_EQ(JsonText(QJsonValue(QJsonValue::Undefined)), "-");
    EXPECT_EQ(JsonText(QJsonArray{1, 2}), "[1,2]");
    EXPECT_EQ(JsonText(QJsonObject{}), "{}");
    EXPECT_EQ(JsonText(QJsonObject{{"ä", "ü"}}), "{\"ä\":\"ü\"}");
}

TEST(IncidentPieces, AndMoreAndNoReadingsForInEachLanguage)
{
    const QJsonObject empty;
    EXPECT_EQ(BuilderFor(empty)->AndMore(4), " and 4 more");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("pt"))->AndMore(4), " e mais 4");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("es"))->AndMore(4), " y 4 más");
    EXPECT_EQ(BuilderFor(empty)->NoReadingsFor("2 h"), "no readings for 2 h");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("pt"))->NoReadingsFor("2 h"), "sem leituras por 2 h");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("es"))->NoReadingsFor("2 h"), "sin lecturas durante 2 h");
}

TEST(IncidentPieces, IncidentColourByOngoingOrLongVerified)
{
    const char* events = R"("events":[{"durationSeconds":3600},{"durationSeconds":3599},{"ongoing":true},{"durationSeconds":"9999"}])";
    BuilderFor verified(Parse((std::string(R"({"baselineTrust":"verified",)") + events + "}").c_str()));
    BuilderFor unverified(Parse((std::string("{") + events + "}").c_str()));
    EXPECT_EQ(verified->IncidentColor(0), "#cf222e");
    EXPECT_EQ(verified->IncidentColor(1), "#9a6700");
    EXPECT_EQ(verified->IncidentColor(2), "#cf222e");
    EXPECT_EQ(verified->IncidentColor(3), "#9a6700");
    EXPECT_EQ(unverified->IncidentColor(0), "#9a6700");
    EXPECT_EQ(unverified->IncidentColor(2), "#cf222e");
}

TEST(IncidentPieces, NotableSpikesCountMissingOrOddFlagAsNotable)
{
    EXPECT_EQ(BuilderFor(Parse(R"({"spikes":[{"notable":false},{},{"notable":true},{"notable":"no"},5]})"))->NotableSpikes(),
              QList<int>({1, 2, 3, 4}));
    EXPECT_TRUE(BuilderFor(Parse(R"({"spikes":{}})"))->NotableSpikes().isEmpty());
}

TEST(IncidentPieces, DepartureListAtMostFiveWithAndMore)
{
    QJsonArray departures;
    for (int k = 0; k < 7; ++k)
        departures.append(QJsonObject{{"firstUtc", QStringLiteral("2024-03-05T1%1:00:00Z").arg(k)},
                                      {"durationSeconds", 60 * (k + 1)},
                                      {"gapSeconds", k == 1 ? 30 : 0}});
    for (const auto& [count, tail] : {std::pair{9, " and 4 more"}, std::pair{0, ""}, std::pair{5, ""}}) {
        const QJsonObject analysis{{"events", QJsonArray{QJsonObject{{"departures", departures}, {"departureCount", count}}}}};
        BuilderFor builder(analysis);
        EXPECT_EQ(builder->DepartureList(0),
                  QStringLiteral("Tue 5 Mar, 10:00 (1 min), Tue 5 Mar, 11:00 (about 2 min, no readings for less than a "
                                 "minute), Tue 5 Mar, 12:00 (3 min), Tue 5 Mar, 13:00 (4 min), Tue 5 Mar, 14:00 (5 min)") +
                      QLatin1String(tail));
        EXPECT_EQ(builder->Facts().size(), 11);
        EXPECT_EQ(FactLines(*builder).mid(0, 5),
                  QStringList({"events[0].departures[0].durationSeconds=1 min",
                               "events[0].departures[0].firstUtc=Tue 5 Mar, 10:00",
                               "events[0].departures[1].durationSeconds=about 2 min",
                               "events[0].departures[1].gapSeconds=less than a minute",
                               "events[0].departures[1].firstUtc=Tue 5 Mar, 11:00"}));
    }
}

}  // namespace

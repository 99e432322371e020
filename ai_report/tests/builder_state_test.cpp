#include "builder.h"
#include "parse_ms.h"
#include "report_language.h"

#include "test_support.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace AiReport;
using AiReportTest::BuilderFor;
using AiReportTest::FactLines;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

constexpr qint64 kMarch5At1407 = 1709647620000LL;  // 2024-03-05T14:07:00Z

TEST(ParseMs, ReadsIsoTextsWithAndWithoutMilliseconds)
{
    EXPECT_EQ(ParseMs("2024-03-05T14:07:00Z"), kMarch5At1407);
    EXPECT_EQ(ParseMs("2024-03-05T14:07:00.250Z"), kMarch5At1407 + 250);
    EXPECT_EQ(ParseMs("2024-03-05T15:07:00+01:00"), kMarch5At1407);
    EXPECT_EQ(ParseMs(""), -1);
    EXPECT_EQ(ParseMs("yesterday"), -1);
    EXPECT_EQ(ParseMs("2024-13-05T14:07:00Z"), -1);
}

TEST(Clock, PrintsInReportZoneAndLocale)
{
    const QJsonObject empty;
    const QTimeZone lisbon("Europe/Lisbon");
    ASSERT_TRUE(lisbon.isValid());
    EXPECT_EQ(BuilderFor(empty, OptionsFor("English"))->Clock(kMarch5At1407), "Tue 5 Mar, 14:07");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("English"))->Clock(-1), "Wed 31 Dec, 23:59");
    // July: Lisbon is an hour ahead of UTC.
    const qint64 july = ParseMs("2024-07-02T09:30:00Z");
    EXPECT_EQ(BuilderFor(empty, OptionsFor("English", lisbon))->Clock(july), "Tue 2 Jul, 10:30");
    // Portuguese and Spanish abbreviations come from the locale data, not from a table of ours.
    for (const char* language : {"Portuguese", "Spanish"}) {
        const QLocale locale = LocaleForLanguage(language);
        const QString expected =
            locale.toString(QDateTime::fromMSecsSinceEpoch(july, lisbon), QStringLiteral("ddd d MMM, HH:mm"));
        EXPECT_EQ(BuilderFor(empty, OptionsFor(language, lisbon))->Clock(july), expected);
        EXPECT_TRUE(expected.endsWith(QStringLiteral(" 2 ") + locale.monthName(7, QLocale::ShortFormat) + ", 10:30"))
            << expected.toStdString();
    }
}

TEST(Clock, InvalidZoneFallsBackToUtc)
{
    const QJsonObject empty;
    AiReport::Options options;
    options.timeZone = QTimeZone();
    EXPECT_EQ(BuilderFor(empty, options)->Clock(kMarch5At1407), "Tue 5 Mar, 14:07");
}

TEST(FullClock, PrintsDateAndTimeInReportZoneOrTextUnchanged)
{
    const QJsonObject empty;
    BuilderFor builder(empty, OptionsFor("English", QTimeZone(7200)));
    EXPECT_EQ(builder->FullClock("2024-05-01T10:00:00Z"), "2024-05-01 12:00:00");
    EXPECT_EQ(builder->FullClock("2024-05-01T10:00:00.250Z"), "2024-05-01 12:00:00");
    EXPECT_EQ(builder->FullClock("not a date"), "not a date");
    EXPECT_EQ(builder->FullClock(""), "");
}

TEST(Resolve, FollowsKeysAndIndexes)
{
    const QJsonObject analysis = Parse(R"({"period":{"fromUtc":"x"},"dataGaps":[{"seconds":5},{"seconds":9}],
                                           "events":[], "n": 3})");
    BuilderFor builder(analysis);
    EXPECT_EQ(builder->Resolve("period.fromUtc"), QJsonValue("x"));
    EXPECT_EQ(builder->Resolve("period..fromUtc"), QJsonValue("x"));
    EXPECT_EQ(builder->Resolve("dataGaps[1].seconds"), QJsonValue(9));
    EXPECT_EQ(builder->Resolve("dataGaps[99999999999].seconds"), QJsonValue(5));
    EXPECT_TRUE(builder->Resolve("dataGaps[2].seconds").isUndefined());
    EXPECT_TRUE(builder->Resolve("events[0].startUtc").isUndefined());
    EXPECT_TRUE(builder->Resolve("n.deeper").isUndefined());
    EXPECT_TRUE(builder->Resolve("n[0]").isUndefined());
    EXPECT_TRUE(builder->Resolve("missing.period.fromUtc").isUndefined());

    const QJsonObject withoutPeriod;
    EXPECT_TRUE(BuilderFor(withoutPeriod)->Resolve("period.fromUtc").isUndefined());
}

TEST(Facts, RecordTextSourceAndValueInOrder)
{
    const QJsonObject analysis = Parse(R"({"period":{"fromUtc":"2024-03-05T14:07:00Z","toUtc":"soon"}})");
    BuilderFor builder(analysis);
    EXPECT_EQ(builder->Count("notableSpikeCount", 3), "3");
    EXPECT_EQ(builder->When("period.fromUtc"), "Tue 5 Mar, 14:07");
    EXPECT_EQ(builder->When("period.toUtc"), "Wed 31 Dec, 23:59");
    EXPECT_EQ(builder->When("period.missing"), "Wed 31 Dec, 23:59");
    EXPECT_EQ(builder->Fact("t", "s", QJsonValue(1.5)), "t");

    const QJsonArray facts = builder->Facts();
    ASSERT_EQ(facts.size(), 5);
    EXPECT_EQ(facts[0].toObject(), Parse(R"({"text":"3","source":"notableSpikeCount","value":3})"));
    EXPECT_EQ(facts[1].toObject(),
              Parse(R"({"text":"Tue 5 Mar, 14:07","source":"period.fromUtc","value":"2024-03-05T14:07:00Z"})"));
    EXPECT_EQ(facts[2].toObject(), Parse(R"({"text":"Wed 31 Dec, 23:59","source":"period.toUtc","value":"soon"})"));
    EXPECT_EQ(facts[3].toObject(), Parse(R"({"text":"Wed 31 Dec, 23:59","source":"period.missing"})"));
    EXPECT_EQ(facts[4].toObject(), Parse(R"({"text":"t","source":"s","value":1.5})"));
}

struct PeriodCase {
    const char* name;
    const char* analysis;
    qint64 from;
    qint64 to;
};

class PeriodTable : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodTable, BoundsOfReportPeriod)
{
    const QJsonObject analysis = Parse(GetParam().analysis);
    const auto [from, to] = BuilderFor(analysis)->PeriodMs();
    EXPECT_EQ(from, GetParam().from);
    EXPECT_EQ(to, GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(
    Analyses, PeriodTable,
    ::testing::Values(
        PeriodCase{"BothBounds", R"({"period":{"fromMs":1000,"toMs":5000}})", 1000, 5000},
        PeriodCase{"EndFromLatestEvent",
                   R"({"period":{"fromMs":1000},"events":[{"endUtc":"1970-01-01T00:00:09Z"},
                       {"endUtc":"1970-01-01T00:00:03Z"},{"endUtc":"bad"},{}]})",
                   1000, 9000},
        PeriodCase{"EndBeforeStart", R"({"period":{"fromMs":9000,"toMs":5000}})", 9000, 9000},
        PeriodCase{"NothingKnown", R"({})", -1, -1},
        PeriodCase{"StartAsTextUsesScoredFrom",
                   R"({"period":{"fromMs":"1000","toMs":5000},"scoredFromUtc":"1970-01-01T00:00:02Z"})", 2000, 5000},
        PeriodCase{"OnlyEnd", R"({"period":{"toMs":5000}})", 5000, 5000},
        PeriodCase{"FractionalStartReadsZero", R"({"period":{"fromMs":10.5,"toMs":5000}})", 0, 5000}),
    [](const ::testing::TestParamInfo<PeriodCase>& info) { return std::string(info.param.name); });

TEST(HasPeriod, NeedsBothBoundTexts)
{
    EXPECT_TRUE(BuilderFor(Parse(R"({"period":{"fromUtc":"a","toUtc":"b"}})"))->HasPeriod());
    EXPECT_FALSE(BuilderFor(Parse(R"({"period":{"fromUtc":"a","toUtc":""}})"))->HasPeriod());
    EXPECT_FALSE(BuilderFor(Parse(R"({"period":{"fromUtc":"a","toUtc":5}})"))->HasPeriod());
    EXPECT_FALSE(BuilderFor(Parse(R"({"period":"a"})"))->HasPeriod());
}

TEST(SignalCounts, CountsSignalsWithReadingsAndListsTheOthersSorted)
{
    const QJsonObject analysis = Parse(R"({"perTagStats":{"a":{"count":10},"b":{"count":0},"d":{"count":"7"}},
                                           "schema":{"missingTags":["c","a",5,"c"]}})");
    AiReport::Options options;
    options.signalsByTag.insert("b", {"Zulu", ""});
    BuilderFor builder(analysis, options);
    QStringList silent{"stale"};
    EXPECT_EQ(builder->SignalCounts(&silent), std::make_pair(1, 4));
    EXPECT_EQ(silent, QStringList({"Zulu", "c", "d"}));
    EXPECT_EQ(builder->SignalCounts(), std::make_pair(1, 4));
}

TEST(Name, TrimmedDisplayNameOrTagUnchanged)
{
    AiReport::Options options;
    options.signalsByTag.insert("temp_1", {"  Oven temperature ", " °C "});
    options.signalsByTag.insert("blank", {"   ", ""});
    const QJsonObject empty;
    BuilderFor builder(empty, options);
    EXPECT_EQ(builder->Name("temp_1"), "Oven temperature");
    EXPECT_EQ(builder->Name("blank"), "blank");
    EXPECT_EQ(builder->Name(" raw "), " raw ");
    EXPECT_EQ(builder->Unit("temp_1"), "°C");
    EXPECT_EQ(builder->Unit("raw"), "");
}

TEST(Construction, ReadsStateLeniently)
{
    const QJsonObject analysis =
        Parse(R"({"analysisStatus":7,"baselineTrust":"verified","events":[{"ongoing":true}]})");
    BuilderFor builder(analysis, OptionsFor(" ES "));
    EXPECT_EQ(builder->Language(), "Spanish");
    EXPECT_EQ(builder->Locale(), QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(builder->Status(), "ok");
    EXPECT_TRUE(builder->BaselineVerified());
    EXPECT_EQ(builder->CurrentVerdict(), Verdict::ActionNeeded);
    EXPECT_TRUE(builder->Facts().isEmpty());
}

struct OrderCase {
    const char* name;
    const char* events;
    QList<int> order;
};

class EventOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(EventOrder, RanksThenSeverityStable)
{
    const QJsonObject analysis = Parse((std::string(R"({"events":)") + GetParam().events + "}").c_str());
    EXPECT_EQ(BuilderFor(analysis)->Order(), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventOrder,
    ::testing::Values(
        OrderCase{"ByRank", R"([{"rank":2},{"rank":1},{"rank":3}])", {1, 0, 2}},
        OrderCase{"BySeverityEarlierFirstOnTies",
                  R"([{"peakSeverity":0.4},{"peakSeverity":0.9},{"peakSeverity":0.9}])", {1, 2, 0}},
        OrderCase{"RankedBeforeUnranked",
                  R"([{"peakSeverity":9},{"rank":2,"peakSeverity":0.1},{"peakSeverity":5},{"rank":1}])", {3, 1, 0, 2}},
        OrderCase{"MissingSeverityCountsZero", R"([{},{"peakSeverity":-1},{"peakSeverity":1}])", {2, 0, 1}},
        OrderCase{"RankAsTextIsNoRank", R"([{"rank":"1","peakSeverity":1},{"rank":5}])", {1, 0}},
        OrderCase{"NoEvents", R"([])", {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Whatever mix of ranked, unranked and malformed events, the order does not
// depend on how the events were shuffled beyond the stable tie order.
TEST(EventOrder, IsAStrictWeakOrderingOnMixedEvents)
{
    QRandomGenerator random(20240305);
    for (int round = 0; round < 200; ++round) {
        QJsonArray events;
        const int count = 2 + int(random.bounded(30));
        for (int i = 0; i < count; ++i) {
            QJsonObject event{{"id", i}};
            if (random.bounded(2))
                event.insert("rank", int(random.bounded(4)));
            switch (random.bounded(4)) {
            case 0: event.insert("peakSeverity", double(random.bounded(5)) / 4); break;
            case 1: event.insert("peakSeverity", std::numeric_limits<double>::quiet_NaN()); break;
            case 2: event.insert("peakSeverity", "high"); break;
            default: break;
            }
            events.append(event);
        }
        const QJsonObject analysis{{"events", events}};
        BuilderFor builder(analysis);
        const QList<int> order = builder->Order();
        ASSERT_EQ(order.size(), count);
        // Adjacent pairs are never out of order, and equal keys keep their index order.
        for (int k = 1; k < count; ++k) {
            const QJsonObject a = events[order[k - 1]].toObject();
            const QJsonObject b = events[order[k]].toObject();
            const bool aRanked = a.contains("rank");
            const bool bRanked = b.contains("rank");
            ASSERT_FALSE(!aRanked && bRanked);
            const auto severity = [](const QJsonObject& e) {
                const double v = e.value("peakSeverity").toDouble(0);
                return std::isfinite(v) ? v : 0.0;
            };
            if (aRanked && bRanked) {
                ASSERT_LE(a["rank"].toInt(), b["rank"].toInt());
                if (a["rank"].toInt() == b["rank"].toInt())
                    ASSERT_LT(order[k - 1], order[k]);
            } else if (!aRanked && !bRanked) {
                ASSERT_GE(severity(a), severity(b));
                if (severity(a) == severity(b))
                    ASSERT_LT(order[k - 1], order[k]);
            }
        }
    }
}

}  // namespace

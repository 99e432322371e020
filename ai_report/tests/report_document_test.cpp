#include "ai_report_document.h"

#include "test_support.h"

#include <QDateTime>

#include <gtest/gtest.h>

using AiReport::BuildDocument;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;
using AiReportTest::Strings;

namespace {

TEST(ReportDocument, EmptyAnalysisGivesCompleteAllNormalDocument)
{
    AiReport::Options options;
    options.generatedAt = QDateTime(QDate(2024, 3, 6), QTime(6, 30), QTimeZone::utc());
    const QJsonObject document = BuildDocument({}, options);
    EXPECT_EQ(document["format"].toInt(), 1);
    EXPECT_EQ(document["language"].toString(), "English");
    EXPECT_EQ(document["title"].toString(), "AI report");
    EXPECT_EQ(document["verdict"].toObject(), Parse(R"({"key":"all_normal","word":"All normal","icon":"✓",
                                                        "color":"#1a7f37","tint":"#dafbe1"})"));
    EXPECT_EQ(document["sentenceSource"].toString(), "template");
    EXPECT_EQ(document["footer"].toString(), "Korvane - generated Wed 6 Mar, 06:30");
    EXPECT_TRUE(document["signalNames"].toArray().isEmpty());
    EXPECT_EQ(document["labels"]["attached"].toString(), "Attached: %1.");
    EXPECT_EQ(document["labels"].toObject().size(), 11);
    EXPECT_FALSE(document.contains("explanations"));
    EXPECT_FALSE(document.contains("attachments"));
}

TEST(ReportDocument, NotAnalysedHasNoTimelineAndNoSpikes)
{
    const QJsonObject document =
        BuildDocument(Parse(R"({"analysisStatus":"no_data","spikeCount":5,"events":[{"ongoing":true}]})"), {});
    EXPECT_EQ(document["verdict"]["key"].toString(), "not_analysed");
    EXPECT_TRUE(document["action"].toString().startsWith("Check that the signals are being recorded"));
    EXPECT_FALSE(document.contains("timeline"));
    EXPECT_FALSE(document.contains("timelineText"));
    EXPECT_EQ(document["spikes"].toString(), "");
}

TEST(ReportDocument, TitleAndLanguage)
{
    const QJsonObject portuguese = BuildDocument({}, OptionsFor("pt-br"));
    EXPECT_EQ(portuguese["title"].toString(), "Relatório de IA");
    EXPECT_EQ(portuguese["language"].toString(), "Portuguese");
    EXPECT_EQ(portuguese["action"].toString(), "Nada a fazer.");
    const QJsonObject french = BuildDocument({}, OptionsFor(" Français "));
    EXPECT_EQ(french["language"].toString(), "Français");
    EXPECT_EQ(french["title"].toString(), "AI report");
    AiReport::Options titled = OptionsFor("es");
    titled.title = "Planta 2";
    EXPECT_EQ(BuildDocument({}, titled)["title"].toString(), "Planta 2");
}

TEST(ReportDocument, CardsFollowReportOrderAtMostThree)
{
    const QJsonObject ranked = BuildDocument(Parse(R"({"events":[{"rank":2},{"rank":1},{"rank":3}]})"), {});
    QList<int> events;
    for (const QJsonValue& card : ranked["cards"].toArray())
        events.append(card["event"].toInt());
    EXPECT_EQ(events, QList<int>({1, 0, 2}));

    const QJsonObject five = BuildDocument(Parse(R"({"events":[{"peakSeverity":0.1},{"peakSeverity":0.5},
        {"peakSeverity":0.9},{"peakSeverity":0.9},{"peakSeverity":0.4}]})"), {});
    QList<int> numbers;
    for (const QJsonValue& card : five["cards"].toArray())
        numbers.append(card["number"].toInt());
    EXPECT_EQ(numbers, QList<int>({3, 4, 2}));
}

TEST(ReportDocument, ActionNamesSubjectAndMovingSignals)
{
    AiReport::Options options;
    options.signalsByTag.insert("pump_a", {"Pump A", ""});
    const QJsonObject watching = BuildDocument(Parse(R"({"baselineTrust":"verified","events":[{"leadingTag":"pump_a",
        "durationSeconds":60,"sensors":[{"tag":"pump_a","direction":"inside","timesBeyondNormal":2},
        {"tag":"pump_b","direction":"low","timesBeyondNormal":4.2},{"tag":"pump_c","direction":"inside","timesBeyondNormal":1},
        {"tag":"pump_d","direction":"sideways","timesBeyondNormal":3}]}]})"),
                                               options);
    EXPECT_EQ(watching["verdict"]["key"].toString(), "keep_watching");
    EXPECT_EQ(watching["action"].toString(), "No action needed now; have Pump A and pump_b checked if it happens again.");

    const QJsonObject unverified = BuildDocument(Parse(R"({"events":[{"leadingTag":"pump_a"}]})"), OptionsFor("es"));
    EXPECT_EQ(unverified["action"].toString(),
              "Pida a alguien que revise pump_a en el detalle de abajo antes de llamar a mantenimiento.");

    const QJsonObject secondOngoing = BuildDocument(
        Parse(R"({"events":[{"rank":1,"leadingTag":"first"},{"rank":2,"leadingTag":"second","ongoing":true}]})"),
        OptionsFor("pt"));
    EXPECT_EQ(secondOngoing["action"].toString(), "Peça à manutenção para verificar second hoje.");

    const QJsonObject thisWeek = BuildDocument(
        Parse(R"({"baselineTrust":"verified","events":[{"leadingTag":"x","durationSeconds":7200}]})"), {});
    EXPECT_EQ(thisWeek["action"].toString(), "Have maintenance check x this week.");
}

TEST(ReportDocument, SpikesSentenceFromNotableCountFirst)
{
    EXPECT_EQ(BuildDocument(Parse(R"({"notableSpikeCount":0,"spikeCount":7})"), {})["spikes"].toString(), "");
    EXPECT_EQ(BuildDocument(Parse(R"({"spikeCount":1})"), {})["spikes"].toString(),
              "Also 1 spike (a reading, or a few in a row, that left the signal's normal range); it is not counted as an "
              "incident.");
    const QJsonObject document = BuildDocument(Parse(R"({"notableSpikeCount":3,"spikeCount":7})"), OptionsFor("es"));
    EXPECT_EQ(document["spikes"].toString(),
              "También 3 picos (lecturas, o pocas seguidas, que salieron del rango normal de la señal); no cuentan como "
              "incidentes.");
    EXPECT_EQ(document["facts"].toArray().last().toObject(),
              Parse(R"({"text":"3","source":"notableSpikeCount","value":3})"));
}

TEST(ReportDocument, ZoneShowsInPeriodFooterAndOffset)
{
    AiReport::Options options = OptionsFor("English", QTimeZone("Europe/Lisbon"));
    options.generatedAt = QDateTime(QDate(2024, 7, 3), QTime(5, 0), QTimeZone::utc());
    const QJsonObject document = BuildDocument(Parse(R"({"period":{"fromUtc":"2024-07-02T00:00:00Z",
        "toUtc":"2024-07-03T00:00:00Z","fromMs":1719878400000,"toMs":1719964800000}})"),
                                               options);
    EXPECT_EQ(document["periodLabel"].toString(), "Period: Tue 2 Jul, 01:00 to Wed 3 Jul, 01:00 (Europe/Lisbon)");
    EXPECT_EQ(document["footer"].toString(), "Korvane - generated Wed 3 Jul, 06:00");
    EXPECT_EQ(document["utcOffsetSeconds"].toInt(), 3600);
    EXPECT_EQ(BuildDocument({}, options)["utcOffsetSeconds"].toInt(), 3600);  // Lisbon kept summer time in 1969

    // Without a valid generation time the footer tells the time of the build.
    const QString footer = BuildDocument({}, {})["footer"].toString();
    EXPECT_GT(footer.size(), QString("Korvane - generated ").size()) << footer.toStdString();
}

TEST(ReportDocument, SignalNamesSortedWithDisplayNames)
{
    AiReport::Options options;
    options.signalsByTag.insert("temp_1", {"Oven temperature", ""});
    const QJsonObject document =
        BuildDocument(Parse(R"({"perTagStats":{"temp_1":{"count":3}},"schema":{"missingTags":["temp_2","temp_1",4]}})"),
                      options);
    EXPECT_EQ(Strings(document["signalNames"]), QStringList({"Oven temperature", "temp_1", "temp_2"}));
}

TEST(ReportDocument, FactsFollowSectionOrder)
{
    const QJsonObject document = BuildDocument(Parse(R"({"period":{"fromUtc":"2024-03-05T00:00:00Z",
        "toUtc":"2024-03-06T00:00:00Z"},"perTagStats":{"a":{"count":1},"b":{"count":1},"c":{"count":1}},
        "notableSpikeCount":2})"),
                                               {});
    QStringList sources;
    for (const QJsonValue& fact : document["facts"].toArray())
        sources.append(fact["source"].toString());
    EXPECT_EQ(sources, QStringList({"period.fromUtc", "period.toUtc", "signals(perTagStats,schema.missingTags).reporting",
                                    "period.fromUtc", "period.toUtc", "signals(perTagStats,schema.missingTags).total",
                                    "notableSpikeCount"}));
}

}  // namespace

#include "builder.h"
#include "section.h"

#include "test_support.h"

#include <gtest/gtest.h>

using AiReportTest::BuilderFor;
using AiReportTest::OptionsFor;
using AiReportTest::Parse;

namespace {

QStringList Headings(const QJsonArray& detail)
{
    QStringList headings;
    for (const QJsonValue& section : detail)
        headings.append(section["heading"].toString());
    return headings;
}

QJsonObject SectionNamed(const QJsonArray& detail, const QString& heading)
{
    for (const QJsonValue& section : detail) {
        if (section["heading"].toString() == heading)
            return section.toObject();
    }
    ADD_FAILURE() << "no section " << heading.toStdString();
    return {};
}

QJsonArray Rows(const QJsonObject& section)
{
    return section["table"]["rows"].toArray();
}

QJsonArray Row(std::initializer_list<const char*> cells)
{
    QJsonArray row;
    for (const char* cell : cells)
        row.append(QString::fromUtf8(cell));
    return row;
}

TEST(Section, TableOnlyWithColumns)
{
    EXPECT_EQ(AiReport::Section("H", {}, {}, {{"ignored"}}), Parse(R"({"heading":"H","paragraphs":[]})"));
    EXPECT_EQ(AiReport::Section("H", {"p"}, {"a", "b"}, {}),
              Parse(R"({"heading":"H","paragraphs":["p"],"table":{"columns":["a","b"],"rows":[]}})"));
    EXPECT_EQ(AiReport::Section("H", {}, {"a"}, {{"1", "2"}}),
              Parse(R"({"heading":"H","paragraphs":[],"table":{"columns":["a"],"rows":[["1","2"]]}})"));
}

TEST(Detail, FiveSectionsWithoutGapsAndSpikesGlossaryLast)
{
    const QJsonObject analysis;
    for (const char* language : {"English", "Portuguese", "Spanish"}) {
        const QJsonArray detail = BuilderFor(analysis, OptionsFor(language))->Detail();
        ASSERT_EQ(detail.size(), 5);
        EXPECT_EQ(detail.last()["paragraphs"].toArray().size(), 4);
        EXPECT_FALSE(detail.last().toObject().contains("table"));
    }
    EXPECT_EQ(Headings(BuilderFor(analysis)->Detail()),
              QStringList({"Incidents", "Signals", "How this result was produced", "Data quality", "Glossary"}));
    EXPECT_EQ(Headings(BuilderFor(analysis, OptionsFor("es"))->Detail()),
              QStringList({"Incidentes", "Señales", "Cómo se obtuvo este resultado", "Calidad de los datos", "Glosario"}));
}

TEST(Detail, DataGapsRowsAndLimitParagraph)
{
    QJsonArray gaps;
    for (int k = 0; k < 10; ++k)
        gaps.append(QJsonObject{{"tag", "temp_1"}, {"fromUtc", "2024-05-01T10:00:00Z"}, {"toUtc", "later"},
                                {"seconds", 7260}});
    AiReport::Options options = OptionsFor("Portuguese", QTimeZone(7200));
    options.signalsByTag.insert("temp_1", {"Oven", "°C"});
    const QJsonObject limited{{"dataGaps", gaps}, {"dataGapCount", 14}};
    const QJsonObject section = SectionNamed(BuilderFor(limited, options)->Detail(), "Falhas nos dados");
    EXPECT_EQ(section["table"]["columns"].toArray(),
              QJsonArray({"Sinal", "Tag", "De (última leitura)", "Até (leitura seguinte, ou fim do período)",
                          "Sem leituras por"}));
    ASSERT_EQ(Rows(section).size(), 10);
    EXPECT_EQ(Rows(section)[0].toArray(), Row({"Oven", "temp_1", "2024-05-01 12:00:00", "later", "2 h 1 min"}));
    EXPECT_EQ(section["paragraphs"].toArray().size(), 2);
    EXPECT_EQ(section["paragraphs"][1].toString(), "Primeiros 10 de 14 trechos; todos estão no JSON da análise anexado.");

    for (const QJsonValue count : {QJsonValue(10), QJsonValue(3), QJsonValue(QJsonValue::Undefined), QJsonValue("99")}) {
        QJsonObject analysis{{"dataGaps", gaps}};
        if (!count.isUndefined())
            analysis.insert("dataGapCount", count);
        const QJsonObject unlimited = SectionNamed(BuilderFor(analysis, options)->Detail(), "Falhas nos dados");
        EXPECT_EQ(unlimited["paragraphs"].toArray().size(), 1);
    }
}

TEST(Detail, SignalRowsFormatStatisticsInCLocale)
{
    const QJsonObject analysis = Parse(R"({
        "perTagStats":{"b_flow":{"count":1200,"anomalyCount":3,"min":0,"max":123.6,"mean":12.345},
                       "a_temp":{"count":"9","min":-0.012345,"max":"high","mean":1234567.5},
                       "c_odd":7},
        "spikesByTag":{"b_flow":4,"only_spikes":9}})");
    AiReport::Options options = OptionsFor("Spanish");
    options.signalsByTag.insert("b_flow", {"Flow", " m3/h "});
    const QJsonObject section = SectionNamed(BuilderFor(analysis, options)->Detail(), "Señales");
    EXPECT_EQ(section["table"]["columns"].toArray(),
              QJsonArray({"Señal", "Tag", "Muestras", "Registros marcados", "Picos", "Min", "Max", "Media", "Unidad"}));
    EXPECT_TRUE(section["paragraphs"].toArray().isEmpty());
    const QJsonArray rows = Rows(section);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toArray(), Row({"a_temp", "a_temp", "0", "0", "0", "-0.0123", "-", "1234568", "-"}));
    EXPECT_EQ(rows[1].toArray(), Row({"Flow", "b_flow", "1200", "3", "4", "0", "124", "12.3", "m3/h"}));
    EXPECT_EQ(rows[2].toArray(), Row({"c_odd", "c_odd", "0", "0", "0", "-", "-", "-", "-"}));

    const QJsonObject none;
    EXPECT_TRUE(Rows(SectionNamed(BuilderFor(none)->Detail(), "Signals")).isEmpty());
}

TEST(Detail, DataQualityCollectsCounterColumns)
{
    const QJsonObject analysis = Parse(R"({"quality":{"t1":{"y":2,"x":1.5},"t2":{"z":true,"y":"n/a"},"t3":[1]}})");
    AiReport::Options options;
    options.signalsByTag.insert("t1", {"Shown name", ""});
    const QJsonObject section = SectionNamed(BuilderFor(analysis, options)->Detail(), "Data quality");
    EXPECT_EQ(section["table"]["columns"].toArray(), QJsonArray({"Tag", "x", "y", "z"}));
    const QJsonArray rows = Rows(section);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toArray(), Row({"t1", "1.5", "2", "-"}));
    EXPECT_EQ(rows[1].toArray(), Row({"t2", "-", "n/a", "true"}));
    EXPECT_EQ(rows[2].toArray(), Row({"t3", "-", "-", "-"}));

    const QJsonObject empty = Parse(R"({"quality":{}})");
    const QJsonObject bare = SectionNamed(BuilderFor(empty)->Detail(), "Data quality");
    EXPECT_EQ(bare["table"]["columns"].toArray(), QJsonArray({"Tag"}));
    EXPECT_TRUE(Rows(bare).isEmpty());
}

TEST(Detail, SpikeRowsInArrayOrder)
{
    const QJsonObject analysis = Parse(R"({"spikes":[
        {"tag":"p","timestampUtc":"2024-05-01T10:00:00Z","value":1234567.891,"depth":1.005,"peakRatio":12},
        {"tag":"q","timestampUtc":"bad time","value":null,"depth":"x"},
        {}]})");
    const QJsonObject section = SectionNamed(BuilderFor(analysis, OptionsFor("pt"))->Detail(), "Picos");
    EXPECT_EQ(section["table"]["columns"].toArray(),
              QJsonArray({"Tag", "Hora", "Valor", "Fora da faixa (larguras)", "peakRatio"}));
    EXPECT_EQ(section["paragraphs"].toArray().size(), 1);
    const QJsonArray rows = Rows(section);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toArray(), Row({"p", "2024-05-01 10:00:00", "1.23457e+06", "1.00", "12.00"}));
    EXPECT_EQ(rows[1].toArray(), Row({"q", "bad time", "-", "0.00", "0.00"}));
    EXPECT_EQ(rows[2].toArray(), Row({"", "", "-", "0.00", "0.00"}));
    // The section order keeps spikes between data quality and the glossary.
    EXPECT_EQ(Headings(BuilderFor(analysis)->Detail()).mid(3),
              QStringList({"Data quality", "Spikes", "Glossary"}));
}

TEST(Detail, RecordsNoFacts)
{
    const QJsonObject analysis = Parse(R"({"dataGaps":[{"tag":"a","fromUtc":"2024-05-01T10:00:00Z"}],
        "spikes":[{"timestampUtc":"2024-05-01T10:00:00Z"}],"perTagStats":{"a":{"count":1}}})");
    BuilderFor builder(analysis);
    builder->Detail();
    EXPECT_TRUE(builder->Facts().isEmpty());
}

}  // namespace

// The anomaly report context and the report texts made straight from an
// analysis result.
#include "sql_ai_report_runner.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QJsonObject Json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

QJsonArray Array(const char* text)
{
    return QJsonDocument::fromJson(text).array();
}

TEST(AnomalyReportContext, EmptyAnalysisGivesEveryDefault)
{
    const QJsonObject context = SqlAiReportRunner::BuildAnomalyReportContext({}, QString());
    EXPECT_EQ(context.value("method"), "Calibrated multi-sensor statistical model");
    EXPECT_EQ(context.value("reportLanguage"), "English");
    EXPECT_EQ(context.value("analysisStatus"), "ok");
    EXPECT_EQ(context.value("samplesAnalyzed"), 0);
    EXPECT_EQ(context.value("totalAnomalies"), 0);
    EXPECT_EQ(context.value("anomalies"), QJsonArray());
    EXPECT_EQ(context.value("anomaliesByTag"), QJsonObject());
    EXPECT_EQ(context.value("keyEvidence"),
              QJsonArray({"Calibrated multi-sensor statistical model detected 0 anomalous sample(s) out of 0 analyzed "
                          "sample(s)."}));
    EXPECT_EQ(context.value("overallSeverity"), "Low");
    EXPECT_EQ(context.value("classification"), "Possible Process Disturbance");
    EXPECT_EQ(context.value("timestampWindow"), "Not provided");
    EXPECT_EQ(context.value("driftShare"), -1);
    EXPECT_FALSE(context.contains("duplicateTimestampNote"));
    EXPECT_TRUE(context.value("interpretation").toString().startsWith("The anomaly pattern requires verification"));
    EXPECT_EQ(context.size(), 32);
}

TEST(AnomalyReportContext, NormalizationReadsAlternativeNamesAndSortsByScore)
{
    const QJsonObject context = SqlAiReportRunner::BuildAnomalyReportContext(
        Json(R"({"topAnomalies": [
            {"name": " Pump1 ", "timestampUtc": "2024-05-01T10:00:00.000Z", "anomalyScore": " -0.06 ", "severity": "Low"},
            {"tag": "Fan", "score": "x", "anomaly_score": -0.03, "value": 4},
            {"tag": "Fan", "score": "12,5", "value": "text", "severity": "Critical"},
            7]})"),
        " pt-br ");
    const QJsonArray anomalies = context.value("anomalies").toArray();
    ASSERT_EQ(anomalies.size(), 3);
    EXPECT_EQ(anomalies[0].toObject(), Json(R"({"tag": "Pump1", "timestamp": "2024-05-01T10:00:00.000Z",
                                                "value": null, "score": -0.06, "severity": "Critical"})"));
    EXPECT_EQ(anomalies[1].toObject().value("score"), -0.03);
    EXPECT_EQ(anomalies[1].toObject().value("severity"), "Moderate");
    EXPECT_EQ(anomalies[2].toObject().value("score"), 0);
    EXPECT_EQ(anomalies[2].toObject().value("severity"), "Low");
    EXPECT_EQ(context.value("reportLanguage"), "Portuguese");
    EXPECT_EQ(context.value("totalAnomalies"), 3);  // no count member: the listed anomalies
    EXPECT_EQ(context.value("anomaliesByTag").toObject(), Json(R"({"Fan": 2, "Pump1": 1})"));
    EXPECT_EQ(context.value("tagStatistics").toObject(),
              Json(R"({"Fan": {"anomalyCount": 2, "min": 4, "max": 4},
                       "Pump1": {"anomalyCount": 1, "min": "not provided", "max": "not provided"}})"));
    EXPECT_EQ(context.value("topAnomalies"), context.value("anomalies"));

    // An empty "anomalies" array wins over "topAnomalies".
    const QJsonObject empty = SqlAiReportRunner::BuildAnomalyReportContext(
        Json(R"({"anomalies": [], "topAnomalies": [{"tag": "A", "score": -1}], "anomalyCount": "many"})"), "");
    EXPECT_EQ(empty.value("anomalies"), QJsonArray());
    EXPECT_EQ(empty.value("totalAnomalies"), 0);
}

TEST(AnomalyReportContext, CountsTagsWindowsAndCopiedMembers)
{
    QJsonArray spikes;
    for (int i = 0; i < 10; ++i)
        spikes.append(i);
    QJsonObject analysis = Json(R"({
        "tags": [" OnlyListed ", {"name": "Obj"}, 5],
        "anomalyCount": "7",
        "anomalies": [{"tag": "B", "timestamp": "T2", "value": 1.5, "score": -0.01},
                      {"tag": "B", "timestamp": "T1", "value": -2, "score": -0.01},
                      {"tag": "B", "timestamp": "T2", "score": -0.01}],
        "reference": {"state": " shifted ", "shiftedShare": "0.5"},
        "events": [1, 2], "spikeCount": 4.5, "spikesByTag": [1]})");
    analysis.insert("spikes", spikes);
    const QJsonObject context = SqlAiReportRunner::BuildAnomalyReportContext(analysis, "German");
    EXPECT_EQ(context.value("affectedTags"), QJsonArray({"B", "Obj", "OnlyListed"}));
    EXPECT_EQ(context.value("affectedTagCount"), 3);
    EXPECT_EQ(context.value("tagStatistics")["OnlyListed"].toObject(),
              Json(R"({"anomalyCount": 0, "min": "not provided", "max": "not provided"})"));
    EXPECT_EQ(context.value("tagStatistics")["B"].toObject(), Json(R"({"anomalyCount": 3, "min": -2, "max": 1.5})"));
    EXPECT_EQ(context.value("totalAnomalies"), 7);
    EXPECT_EQ(context.value("timestampWindow"), "T1 to T2");
    EXPECT_EQ(context.value("referenceState"), " shifted ");
    EXPECT_EQ(context.value("driftShare"), -1);
    EXPECT_EQ(context.value("eventCount"), 2);
    EXPECT_EQ(context.value("spikeCount"), 0);
    EXPECT_EQ(context.value("spikesByTag"), QJsonObject());
    EXPECT_EQ(context.value("spikeExamples"), QJsonArray({0, 1, 2}));
    EXPECT_EQ(context.value("reportLanguage"), "German");
    EXPECT_EQ(context.value("classification"), "Single-Tag Statistical Anomaly");
    EXPECT_TRUE(context.value("hasDuplicateTagTimestamp").toBool());
    const QJsonArray evidence = context.value("keyEvidence").toArray();
    ASSERT_EQ(evidence.size(), 3);
    EXPECT_EQ(evidence[0], "Calibrated multi-sensor statistical model detected 7 anomalous sample(s) out of 0 "
                           "analyzed sample(s).");
    EXPECT_EQ(evidence[1], "Affected tags: B (3).");
    EXPECT_EQ(evidence[2], context.value("duplicateTimestampNote"));
}

TEST(AnomalyReportContext, SeverityTable)
{
    const QList<std::pair<double, QString>> scores{
        {-0.05, "Critical"}, {-0.02, "Moderate"}, {-0.0199, "Low"}, {0, "Low"}, {std::nan(""), "Low"}};
    for (const auto& [score, expected] : scores)
        EXPECT_EQ(SqlAiReportRunner::CalculateAnomalySeverity(score), expected) << score;

    const QList<std::pair<const char*, QString>> overall{
        {R"([{"tag": "A", "timestamp": "1", "score": -0.1}, {"tag": "B", "timestamp": "2", "score": -0.1}])", "Medium"},
        {R"([{"tag": "A", "timestamp": "1", "score": -0.1}, {"tag": "B", "timestamp": "2", "score": -0.1},
             {"timestamp": "3", "score": -0.1}])", "High"},
        {R"([{"tag": "A", "timestamp": "1", "score": 0}, {"tag": "B", "timestamp": "1", "score": 0}])", "High"},
        {R"([{"tag": "A", "timestamp": "1"}, {"tag": "A", "timestamp": "2"}])", "Medium"},
        {R"([{"tag": "A", "score": -0.03}])", "Low"},
        {R"([{"tag": "A", "severity": "critical", "score": -1}])", "Low"},
        {R"([{"tag": "A", "severity": "Critical", "score": 0}])", "Medium"},
        {R"([])", "Low"},
    };
    for (const auto& [anomalies, expected] : overall)
        EXPECT_EQ(SqlAiReportRunner::CalculateOverallSeverity(Array(anomalies)), expected) << anomalies;
}

TEST(AnomalyReportContext, PatternTable)
{
    const QList<std::pair<const char*, QString>> cases{
        {R"([])", "Possible Process Disturbance"},
        {R"([{"timestamp": "2024-05-01T10:00:00Z"}, {"score": -1}])", "Possible Process Disturbance"},
        {R"([{"tag": "A", "timestamp": "2024-05-01T10:00:00Z"}, {"tag": "A", "timestamp": "2024-05-01T10:00:00Z"}])",
         "Single-Tag Statistical Anomaly"},
        {R"([{"tag": "A", "timestamp": "2024-05-01T10:00:00Z"}, {"tag": " B ", "timestamp": " 2024-05-01T10:00:00Z"}])",
         "Synchronized Multi-Tag Anomaly"},
        {R"([{"tag": "A", "timestamp": "2024-05-01T10:00:00Z"}, {"tag": "B", "timestamp": "2024-05-01T10:15:00Z"}])",
         "Clustered Time-Window Anomaly"},
        {R"([{"tag": "A", "timestamp": "2024-05-01T10:00:00Z"}, {"tag": "B", "timestamp": "2024-05-01T10:15:01Z"}])",
         "Possible Process Disturbance"},
        {R"([{"tag": "A", "timestamp": "2024-05-01T10:00:00Z"}, {"tag": "B", "timestamp": "soon"}])",
         "Possible Process Disturbance"},
    };
    for (const auto& [anomalies, expected] : cases)
        EXPECT_EQ(SqlAiReportRunner::ClassifyAnomalyPattern(Array(anomalies)), expected) << anomalies;

    EXPECT_FALSE(SqlAiReportRunner::HasDuplicateTagTimestamp({}));
    EXPECT_FALSE(SqlAiReportRunner::HasDuplicateTagTimestamp(Array(R"([{"tag": "A"}, {"tag": "A"}])")));
    EXPECT_TRUE(SqlAiReportRunner::HasDuplicateTagTimestamp(
        Array(R"([{"tag": "A", "timestamp": "1"}, {"tag": " A", "timestamp": "1 "}])")));
}

TEST(AnomalyReportContext, ClusteredEvidenceAndInterpretation)
{
    const QJsonObject context = SqlAiReportRunner::BuildAnomalyReportContext(
        Json(R"({"method": " IF ", "samplesAnalyzed": "12", "anomaliesByTag": {"B": 1.5, "A": 2},
                 "anomalies": [{"tag": "A", "timestamp": "2024-05-01T10:00:00Z"},
                               {"tag": "B", "timestamp": "2024-05-01T10:10:00Z"}]})"),
        "");
    EXPECT_EQ(context.value("keyEvidence"),
              QJsonArray({"IF detected 2 anomalous sample(s) out of 12 analyzed sample(s).",
                          "Affected tags: A (2), B (0).",
                          "Anomaly timestamps are clustered in a time window rather than exactly identical."}));
    EXPECT_EQ(context.value("interpretation"),
              "Anomalies are grouped within a time window. This may indicate a short process disturbance, "
              "communication issue, or buffered data behavior.");
}

const char* kFindings = R"({"analysisStatus": "ok", "samplesAnalyzed": 500, "method": "Model",
    "anomalies": [{"tag": "Pump1", "timestamp": "2024-05-01T10:00:00.000Z", "value": 9.5, "score": -0.2}],
    "events": [{"tags": ["Pump1"], "start": "2024-05-01T10:00:00.000Z", "end": "2024-05-01T10:05:00.000Z",
                "peakScore": -0.2, "chart": "event_1"}]})";

TEST(ReportTexts, AlertsFollowTheLanguageAndCarryNoMarkup)
{
    const QJsonObject analysis = Json(kFindings);
    const QString english = SqlAiReportRunner::GeneratePlainTextExecutiveAlert(analysis, "");
    const QString portuguese = SqlAiReportRunner::GeneratePlainTextExecutiveAlert(analysis, "  PT-BR ");
    EXPECT_NE(english, portuguese);
    EXPECT_EQ(portuguese, SqlAiReportRunner::GeneratePlainTextExecutiveAlert(analysis, "Portuguese"));
    for (const QString& text : {english, portuguese, SqlAiReportRunner::GeneratePlainTextExecutiveAlert({}, "")}) {
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains("**") || text.contains("```") || text.contains('|')) << text.toStdString();
    }
    const QString html = SqlAiReportRunner::GenerateHtmlExecutiveAlert(analysis, "");
    EXPECT_TRUE(html.contains("<"));
    EXPECT_FALSE(html.contains("cid:")) << html.toStdString();
    EXPECT_EQ(SqlAiReportRunner::GenerateFullTechnicalReport(analysis),
              AiReport::RenderMarkdown(AiReport::BuildDocument(analysis, AiReport::Options())));
    EXPECT_FALSE(SqlAiReportRunner::GenerateFullTechnicalReport({}).isEmpty());
}

}  // namespace

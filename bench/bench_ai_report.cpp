// Report document figures: building and rendering a large analysis (500
// events, 500 tags, 1,000 data gaps) and 10,000 wording checks.

#include "ai_report_document.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

constexpr int kTags = 500;
constexpr int kEvents = 500;
constexpr int kGaps = 1000;
constexpr qint64 kPeriodStartMs = 1709596800000;  // 2024-03-05T00:00:00Z
constexpr qint64 kPeriodMs = 7 * 86400000LL;

QString Utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

QString Tag(int k)
{
    return QStringLiteral("line_%1.sensor_%2").arg(k / 50).arg(k % 50);
}

QJsonObject LargeAnalysis()
{
    QJsonObject stats;
    QJsonObject quality;
    for (int k = 0; k < kTags; ++k) {
        stats.insert(Tag(k), QJsonObject{{"count", 10080}, {"anomalyCount", k % 17}, {"min", -k * 0.5},
                                         {"max", k * 1.25 + 3}, {"mean", k * 0.33}});
        quality.insert(Tag(k), QJsonObject{{"duplicates", k % 3}, {"outOfOrder", k % 5}});
    }
    QJsonArray events;
    for (int i = 0; i < kEvents; ++i) {
        const qint64 start = kPeriodStartMs + qint64(i) * (kPeriodMs / kEvents);
        QJsonArray sensors;
        for (int s = 0; s < 6; ++s)
            sensors.append(QJsonObject{{"tag", Tag((i + s * 7) % kTags)}, {"direction", s % 3 == 2 ? "inside" : "high"},
                                       {"contribution", 0.1 + s * 0.05}, {"timesBeyondNormal", 1.5 + s},
                                       {"normalLow", 1.0}, {"normalHigh", 9.5}});
        QJsonArray departures;
        for (int d = 0; d < 4; ++d)
            departures.append(QJsonObject{{"firstUtc", Utc(start + d * 600000)}, {"lastUtc", Utc(start + d * 600000 + 240000)},
                                          {"durationSeconds", 300}, {"gapSeconds", d == 1 ? 60 : 0}, {"readings", 5},
                                          {"deepestValue", 12.5 + d}, {"depth", 0.3 * d}});
        events.append(QJsonObject{
            {"rank", i + 1}, {"peakSeverity", 1.0 - i * 0.001}, {"peakRatio", 2.5}, {"ongoing", i == kEvents - 1},
            {"startUtc", Utc(start)}, {"endUtc", Utc(start + 2700000)}, {"durationSeconds", 2700},
            {"leadingTag", Tag(i % kTags)}, {"direction", "high"}, {"timesBeyondNormal", 4.2}, {"sensors", sensors},
            {"channels", QJsonObject{{"level", 1.25}, {"shift", 0.5}}}, {"chart", QJsonObject{{"tag", Tag(i % kTags)}}},
            {"departureCount", 6}, {"departures", departures}, {"firstOutsideUtc", Utc(start)},
            {"lastOutsideUtc", Utc(start + 2040000)}, {"outsideSeconds", 1200}, {"outsideGapSeconds", 60},
            {"excursion", QJsonObject{{"tag", Tag(i % kTags)}, {"firstUtc", Utc(start)}, {"lastUtc", Utc(start + 240000)},
                                      {"durationSeconds", 300}, {"readings", 5}, {"gapSeconds", 0}}}});
    }
    QJsonArray gaps;
    for (int g = 0; g < kGaps; ++g) {
        const qint64 from = kPeriodStartMs + qint64(g) * (kPeriodMs / kGaps);
        gaps.append(QJsonObject{{"tag", Tag(g % kTags)}, {"fromMs", from}, {"toMs", from + 3600000},
                                {"fromUtc", Utc(from)}, {"toUtc", Utc(from + 3600000)}, {"seconds", 3600 - g}});
    }
    QJsonArray spikes;
    for (int s = 0; s < 20; ++s)
        spikes.append(QJsonObject{{"tag", Tag(s)}, {"timestampUtc", Utc(kPeriodStartMs + s * 3600000LL)}, {"value", 3.5 * s},
                                  {"depth", 1.5}, {"peakRatio", 2.0}, {"notable", s % 2 == 0}});
    return QJsonObject{
        {"analysisStatus", "ok"}, {"baselineTrust", "verified"},
        {"period", QJsonObject{{"fromMs", kPeriodStartMs}, {"toMs", kPeriodStartMs + kPeriodMs},
                               {"fromUtc", Utc(kPeriodStartMs)}, {"toUtc", Utc(kPeriodStartMs + kPeriodMs)},
                               {"stepMs", 600000}, {"baselineFromUtc", Utc(kPeriodStartMs - 30 * 86400000LL)},
                               {"baselineToUtc", Utc(kPeriodStartMs)}}},
        {"events", events}, {"perTagStats", stats}, {"quality", quality}, {"dataGaps", gaps}, {"dataGapCount", kGaps},
        {"spikes", spikes}, {"notableSpikeCount", 10}, {"spikeCount", 20}};
}

AiReport::Options LargeOptions()
{
    AiReport::Options options;
    options.language = QStringLiteral("Portuguese");
    options.timeZone = QTimeZone("Europe/Lisbon");
    for (int k = 0; k < kTags; k += 2)
        options.signalsByTag.insert(Tag(k), {QStringLiteral("Signal %1").arg(k), QStringLiteral("bar")});
    return options;
}

void BM_BuildLargeDocument(benchmark::State& state)
{
    const QJsonObject analysis = LargeAnalysis();
    const AiReport::Options options = LargeOptions();
    for (auto _ : state)
        benchmark::DoNotOptimize(AiReport::BuildDocument(analysis, options));
}
BENCHMARK(BM_BuildLargeDocument)->Unit(benchmark::kMillisecond);

void BM_RenderLargeDocument(benchmark::State& state)
{
    const QJsonObject document = AiReport::BuildDocument(LargeAnalysis(), LargeOptions());
    const QSet<QString> charts{QStringLiteral("chart0"), QStringLiteral("chart1"), QStringLiteral("chart2")};
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString html = AiReport::RenderHtml(document, charts, QStringLiteral("Weekly report"));
        const QString text = AiReport::RenderPlainText(document, QStringLiteral("Weekly report"));
        const QString markdown = AiReport::RenderMarkdown(document);
        bytes += html.size() + text.size() + markdown.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["chars_per_render"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_RenderLargeDocument)->Unit(benchmark::kMillisecond);

void BM_TenThousandWordingChecks(benchmark::State& state)
{
    const QJsonObject document = AiReport::BuildDocument(LargeAnalysis(), LargeOptions());
    const QStringList answers{
        QStringLiteral("POSSIBLE_EXPLANATIONS: A stuck valve or a worn pump seal on line_0.sensor_0."),
        QStringLiteral("Notes first.\n**POSSIBLE_EXPLANATIONS:** A clogged filter\nor an air leak."),
        QStringLiteral("POSSIBLE_EXPLANATIONS: The pattern suggests a failing bearing."),
        QStringLiteral("POSSIBLE_EXPLANATIONS: Pressure near 4711 bar after a night shift."),
        QStringLiteral("No marker at all."),
    };
    int accepted = 0;
    for (auto _ : state) {
        for (int k = 0; k < 10000; ++k) {
            QJsonObject copy = document;
            QString reason;
            accepted += AiReport::ApplyLlmWording(copy, answers.at(k % answers.size()), reason) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(accepted);
}
BENCHMARK(BM_TenThousandWordingChecks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

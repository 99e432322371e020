#include "verdict.h"

#include "json_reading.h"
#include "report_language.h"

#include <QJsonArray>

#include <algorithm>

namespace AiReport {

namespace {

constexpr qint64 kLongEventSeconds = 3599;
constexpr double kCountedContribution = 0.25;

// Number of signals an event involves: sensors outside their range, or of
// unknown direction with a contribution of at least a quarter.
int SignalNumber(const QJsonObject& event)
{
    const QJsonArray sensors = Json::Array(event.value(QLatin1String("sensors")));
    if (sensors.isEmpty())
        return 0;
    int counted = 0;
    for (const QJsonValue& entry : sensors) {
        const QJsonObject sensor = Json::Object(entry);
        const QString direction = Json::Text(sensor.value(QLatin1String("direction")));
        if (direction == QLatin1String("high") || direction == QLatin1String("low")) {
            ++counted;
        } else if (direction != QLatin1String("inside")) {
            const double contribution = Json::Number(sensor.value(QLatin1String("contribution")));
            if (contribution >= kCountedContribution)
                ++counted;
        }
    }
    return std::max(counted, 1);
}

}  // namespace

bool AnalysisWasPerformed(const QString& status)
{
    static const QStringList notPerformed{QStringLiteral("no_data"), QStringLiteral("insufficient_data"),
                                          QStringLiteral("too_little_data"), QStringLiteral("analysis_failed"),
                                          QStringLiteral("dataset_unreadable")};
    return !notPerformed.contains(status);
}

VerdictInputs InputsFromAnalysis(const QJsonObject& analysis)
{
    VerdictInputs inputs;
    inputs.baselineVerified = analysis.value(QLatin1String("baselineTrust")).toString() == QLatin1String("verified");
    inputs.performed = AnalysisWasPerformed(analysis.value(QLatin1String("analysisStatus")).toString(QStringLiteral("ok")));
    const QJsonArray events = Json::Array(analysis.value(QLatin1String("events")));
    inputs.eventCount = int(std::min<qsizetype>(events.size(), std::numeric_limits<int>::max()));
    for (const QJsonValue& entry : events) {
        const QJsonObject event = Json::Object(entry);
        inputs.longestSeconds = std::max(inputs.longestSeconds, Json::Whole(event.value(QLatin1String("durationSeconds"))));
        inputs.anyOngoing = inputs.anyOngoing || Json::Flag(event.value(QLatin1String("ongoing")));
        inputs.maxSensors = std::max(inputs.maxSensors, SignalNumber(event));
    }
    return inputs;
}

Verdict DecideVerdict(const VerdictInputs& inputs)
{
    if (!inputs.performed)
        return Verdict::NotAnalysed;
    if (inputs.eventCount == 0)
        return Verdict::AllNormal;
    if (inputs.anyOngoing)
        return Verdict::ActionNeeded;
    if (inputs.baselineVerified && (inputs.longestSeconds > kLongEventSeconds || inputs.maxSensors > 1))
        return Verdict::ActionNeeded;
    return Verdict::KeepWatching;
}

QString VerdictKey(Verdict verdict)
{
    switch (verdict) {
    case Verdict::AllNormal:
        return QStringLiteral("all_normal");
    case Verdict::KeepWatching:
        return QStringLiteral("keep_watching");
    case Verdict::ActionNeeded:
        return QStringLiteral("action_needed");
    default:
        return QStringLiteral("not_analysed");
    }
}

VerdictStyle StyleOf(Verdict verdict)
{
    switch (verdict) {
    case Verdict::AllNormal:
        return {QStringLiteral("#1a7f37"), QStringLiteral("✓"), QStringLiteral("#dafbe1")};
    case Verdict::KeepWatching:
        return {QStringLiteral("#9a6700"), QStringLiteral("!"), QStringLiteral("#fff8c5")};
    case Verdict::ActionNeeded:
        return {QStringLiteral("#cf222e"), QStringLiteral("▲"), QStringLiteral("#ffebe9")};
    default:
        return {QStringLiteral("#57606a"), QStringLiteral("?"), QStringLiteral("#eaeef2")};
    }
}

QString VerdictWord(Verdict verdict, const QString& language)
{
    switch (verdict) {
    case Verdict::AllNormal:
        return TextForLanguage(language, "All normal", "Tudo normal", "Todo normal");
    case Verdict::KeepWatching:
        return TextForLanguage(language, "Keep watching", "Acompanhar", "Vigilar");
    case Verdict::ActionNeeded:
        return TextForLanguage(language, "Action needed", "Ação necessária", "Acción necesaria");
    default:
        return TextForLanguage(language, "Not analysed", "Não analisado", "No analizado");
    }
}

}  // namespace AiReport

// The anomaly report context: an analysis result condensed into the flat
// figures of a short decision-maker alert, with severities and a pattern
// classification. Every reader falls back to a default; nothing fails.
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"

#include "report_language.h"
#include "verdict.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kCritical = QStringLiteral("Critical");
const QString kSynchronized = QStringLiteral("Synchronized Multi-Tag Anomaly");
const QString kSingleTag = QStringLiteral("Single-Tag Statistical Anomaly");
const QString kClustered = QStringLiteral("Clustered Time-Window Anomaly");
const QString kDisturbance = QStringLiteral("Possible Process Disturbance");
const QString kNotProvided = QStringLiteral("not provided");

struct SignalRange {
    int count = 0;
    double min = 0;
    double max = 0;
    bool hasValue = false;
};

QString JsonStringValue(const QJsonObject& object, const QStringList& names, const QString& fallback)
{
    for (const QString& name : names) {
        const QJsonValue value = object.value(name);
        if (value.isString() && !value.toString().trimmed().isEmpty())
            return value.toString().trimmed();
    }
    return fallback;
}

// A whole number within 32 bits, else 0.
int WholeInt(double number)
{
    if (std::floor(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

int JsonIntValue(const QJsonObject& object, const QStringList& names, int fallback)
{
    for (const QString& name : names) {
        const QJsonValue value = object.value(name);
        if (value.isDouble())
            return WholeInt(value.toDouble());
        if (value.isString()) {
            bool ok = false;
            const int parsed = value.toString().trimmed().toInt(&ok, 10);
            if (ok)
                return parsed;
        }
    }
    return fallback;
}

double AnomalyScore(const QJsonObject& anomaly)
{
    for (const QString& name : {QStringLiteral("score"), QStringLiteral("anomalyScore"), QStringLiteral("anomaly_score")}) {
        const QJsonValue value = anomaly.value(name);
        if (value.isDouble())
            return value.toDouble();
        if (value.isString()) {
            bool ok = false;
            const double parsed = value.toString().trimmed().toDouble(&ok);
            if (ok)
                return parsed;
        }
    }
    return 0;
}

QJsonArray NormalizeAnomalies(const QJsonObject& analysis)
{
    const QJsonValue anomalies = analysis.value(QLatin1String("anomalies"));
    const QJsonArray source = anomalies.isArray() ? anomalies.toArray()
                                                  : analysis.value(QLatin1String("topAnomalies")).toArray();
    QList<QJsonObject> normalized;
    for (const QJsonValue& element : source) {
        if (!element.isObject())
            continue;
        const QJsonObject anomaly = element.toObject();
        const double score = AnomalyScore(anomaly);
        normalized.append(QJsonObject{
            {QStringLiteral("tag"), JsonStringValue(anomaly, {QStringLiteral("tag"), QStringLiteral("name")}, {})},
            {QStringLiteral("timestamp"),
             JsonStringValue(anomaly, {QStringLiteral("timestamp"), QStringLiteral("timestampUtc"), QStringLiteral("timestamp_utc")}, {})},
            {QStringLiteral("value"), anomaly.contains(QLatin1String("value")) ? anomaly.value(QLatin1String("value")) : QJsonValue()},
            {QStringLiteral("score"), score},
            {QStringLiteral("severity"), SqlAiReportRunner::CalculateAnomalySeverity(score)}});
    }
    // A score that is not a number sorts last, so the order stays strict.
    const auto key = [](const QJsonObject& anomaly) {
        const double score = anomaly.value(QLatin1String("score")).toDouble();
        return std::isnan(score) ? std::numeric_limits<double>::infinity() : score;
    };
    std::sort(normalized.begin(), normalized.end(),
              [&](const QJsonObject& a, const QJsonObject& b) { return key(a) < key(b); });
    QJsonArray sorted;
    for (const QJsonObject& anomaly : normalized)
        sorted.append(anomaly);
    return sorted;
}

QString TrimmedText(const QJsonObject& element, QLatin1String name)
{
    const QJsonValue value = element.value(name);
    return value.isString() ? value.toString().trimmed() : QString();
}

// Tag sets per non-empty timestamp; true when two tags share one.
bool TagsShareATimestamp(const QJsonArray& anomalies)
{
    QHash<QString, QSet<QString>> tagsAt;
    for (const QJsonValue& value : anomalies) {
        const QJsonObject element = value.toObject();
        const QString tag = TrimmedText(element, QLatin1String("tag"));
        const QString timestamp = TrimmedText(element, QLatin1String("timestamp"));
        if (!tag.isEmpty() && !timestamp.isEmpty()) {
            QSet<QString>& tags = tagsAt[timestamp];
            tags.insert(tag);
            if (tags.size() >= 2)
                return true;
        }
    }
    return false;
}

QString TimestampWindow(const QJsonArray& anomalies)
{
    QStringList stamps;
    for (const QJsonValue& value : anomalies) {
        const QString timestamp = value.toObject().value(QLatin1String("timestamp")).toString();
        if (!timestamp.isEmpty() && !stamps.contains(timestamp))
            stamps << timestamp;
    }
    std::sort(stamps.begin(), stamps.end());
    if (stamps.isEmpty())
        return QStringLiteral("Not provided");
    if (stamps.size() == 1)
        return stamps.first();
    return QStringLiteral("%1 to %2").arg(stamps.first(), stamps.last());
}

QString Interpretation(const QString& classification)
{
    if (classification == kSynchronized)
        return QStringLiteral("Multiple tags produced anomalous readings at the same timestamp. This may indicate a real "
                              "process event or a telemetry/data acquisition issue, and the data alone is not enough to "
                              "confirm the root cause.");
    if (classification == kSingleTag)
        return QStringLiteral("The anomaly is limited to one tag. This could suggest a localized process change, sensor "
                              "behavior, or data quality issue that requires verification.");
    if (classification == kClustered)
        return QStringLiteral("Anomalies are grouped within a time window. This may indicate a short process "
                              "disturbance, communication issue, or buffered data behavior.");
    return QStringLiteral("The anomaly pattern requires verification with process context, logs, and equipment state "
                          "before any root cause can be confirmed.");
}

QJsonArray FirstThree(const QJsonArray& array)
{
    QJsonArray first;
    for (qsizetype i = 0; i < array.size() && i < 3; ++i)
        first.append(array.at(i));
    return first;
}

}  // namespace

QString SqlAiReportRunner::CalculateAnomalySeverity(double score)
{
    if (score <= -0.05)
        return kCritical;
    if (score <= -0.02)
        return QStringLiteral("Moderate");
    return QStringLiteral("Low");
}

QString SqlAiReportRunner::CalculateOverallSeverity(const QJsonArray& anomalies)
{
    int critical = 0;
    QHash<QString, int> perTag;
    for (const QJsonValue& value : anomalies) {
        const QJsonObject element = value.toObject();
        const QJsonValue severity = element.value(QLatin1String("severity"));
        const QString text = severity.isString()
                                 ? severity.toString()
                                 : CalculateAnomalySeverity(element.value(QLatin1String("score")).toDouble(0));
        if (text == kCritical)
            ++critical;
        const QString tag = TrimmedText(element, QLatin1String("tag"));
        if (!tag.isEmpty())
            ++perTag[tag];
    }
    if (critical >= 3 || TagsShareATimestamp(anomalies))
        return QStringLiteral("High");
    const bool repeatedTag = std::any_of(perTag.cbegin(), perTag.cend(), [](int count) { return count >= 2; });
    if (repeatedTag || critical >= 1)
        return QStringLiteral("Medium");
    return QStringLiteral("Low");
}

QString SqlAiReportRunner::ClassifyAnomalyPattern(const QJsonArray& anomalies)
{
    if (TagsShareATimestamp(anomalies))
        return kSynchronized;
    QSet<QString> tags;
    QStringList stamps;
    for (const QJsonValue& value : anomalies) {
        const QJsonObject element = value.toObject();
        const QString tag = TrimmedText(element, QLatin1String("tag"));
        const QString timestamp = TrimmedText(element, QLatin1String("timestamp"));
        if (!tag.isEmpty())
            tags.insert(tag);
        if (!timestamp.isEmpty() && !stamps.contains(timestamp))
            stamps << timestamp;
    }
    if (tags.size() == 1)
        return kSingleTag;
    if (tags.size() >= 2 && stamps.size() >= 2) {
        std::sort(stamps.begin(), stamps.end());
        const QDateTime first = SqlAiReportSettings::ParseUtcTimestamp(stamps.first());
        const QDateTime last = SqlAiReportSettings::ParseUtcTimestamp(stamps.last());
        if (first.isValid() && last.isValid() && first.secsTo(last) <= 900)
            return kClustered;
    }
    return kDisturbance;
}

bool SqlAiReportRunner::HasDuplicateTagTimestamp(const QJsonArray& anomalies)
{
    QSet<QString> seen;
    for (const QJsonValue& value : anomalies) {
        const QJsonObject element = value.toObject();
        const QString tag = TrimmedText(element, QLatin1String("tag"));
        const QString timestamp = TrimmedText(element, QLatin1String("timestamp"));
        if (tag.isEmpty() || timestamp.isEmpty())
            continue;
        const QString key = tag + QLatin1Char('\n') + timestamp;
        if (seen.contains(key))
            return true;
        seen.insert(key);
    }
    return false;
}

QJsonObject SqlAiReportRunner::BuildAnomalyReportContext(const QJsonObject& analysis, const QString& language)
{
    const QJsonArray anomalies = NormalizeAnomalies(analysis);

    QJsonObject byTag = analysis.value(QLatin1String("anomaliesByTag")).toObject();
    if (byTag.isEmpty()) {
        for (const QJsonValue& value : anomalies) {
            const QString tag = value.toObject().value(QLatin1String("tag")).toString();
            if (!tag.isEmpty())
                byTag.insert(tag, byTag.value(tag).toInt() + 1);
        }
    }

    QSet<QString> tagSet;
    for (const QJsonValue& value : analysis.value(QLatin1String("tags")).toArray()) {
        tagSet.insert(value.isString() ? value.toString().trimmed()
                                       : JsonStringValue(value.toObject(), {QStringLiteral("tag"), QStringLiteral("name")}, {}));
    }
    for (const QString& name : byTag.keys())
        tagSet.insert(name.trimmed());
    QHash<QString, SignalRange> ranges;
    for (const QJsonValue& value : anomalies) {
        const QJsonObject anomaly = value.toObject();
        const QString tag = anomaly.value(QLatin1String("tag")).toString();
        tagSet.insert(tag);
        if (tag.isEmpty())
            continue;
        SignalRange& range = ranges[tag];
        ++range.count;
        const QJsonValue reading = anomaly.value(QLatin1String("value"));
        if (reading.isDouble()) {
            const double number = reading.toDouble();
            range.min = range.hasValue ? std::min(range.min, number) : number;
            range.max = range.hasValue ? std::max(range.max, number) : number;
            range.hasValue = true;
        }
    }
    tagSet.remove(QString());
    QStringList affected(tagSet.cbegin(), tagSet.cend());
    std::sort(affected.begin(), affected.end());

    QJsonObject statistics;
    for (const QString& tag : affected) {
        const SignalRange range = ranges.value(tag);
        const int count = byTag.contains(tag) ? WholeInt(byTag.value(tag).toDouble()) : range.count;
        statistics.insert(tag, QJsonObject{{QStringLiteral("anomalyCount"), count},
                                           {QStringLiteral("min"), range.hasValue ? QJsonValue(range.min) : QJsonValue(kNotProvided)},
                                           {QStringLiteral("max"), range.hasValue ? QJsonValue(range.max) : QJsonValue(kNotProvided)}});
    }

    const QStringList countNames{QStringLiteral("anomaliesDetected"), QStringLiteral("anomalyCount")};
    const bool counted = analysis.contains(countNames[0]) || analysis.contains(countNames[1]) || anomalies.isEmpty();
    const int totalAnomalies = counted ? JsonIntValue(analysis, countNames, 0) : static_cast<int>(anomalies.size());
    const QString method =
        JsonStringValue(analysis, {QStringLiteral("method"), QStringLiteral("detectionMethod")},
                        QStringLiteral("Calibrated multi-sensor statistical model"));
    const int samples = JsonIntValue(analysis, {QStringLiteral("samplesAnalyzed"), QStringLiteral("sampleCount")}, 0);
    const QString status = JsonStringValue(analysis, {QStringLiteral("analysisStatus")}, QStringLiteral("ok"));
    const QJsonObject reference = analysis.value(QLatin1String("reference")).toObject();
    const QJsonValue shifted = reference.value(QLatin1String("shiftedShare"));
    const QJsonValue spikesByTag = analysis.value(QLatin1String("spikesByTag"));
    const QString window = TimestampWindow(anomalies);
    const QString severity = CalculateOverallSeverity(anomalies);
    const QString classification = ClassifyAnomalyPattern(anomalies);
    const bool duplicate = HasDuplicateTagTimestamp(anomalies);

    QJsonObject context{
        {QStringLiteral("method"), method},
        {QStringLiteral("reportLanguage"), AiReport::NormalizeReportLanguage(language)},
        {QStringLiteral("samplesAnalyzed"), samples},
        {QStringLiteral("totalAnomalies"), totalAnomalies},
        {QStringLiteral("analysisStatus"), status},
        {QStringLiteral("analysisPerformed"), AiReport::AnalysisWasPerformed(status)},
        {QStringLiteral("statusReason"), JsonStringValue(analysis, {QStringLiteral("statusReason")}, {})},
        {QStringLiteral("baselineTrust"), JsonStringValue(analysis, {QStringLiteral("baselineTrust")}, {})},
        {QStringLiteral("baselineTrustReason"), JsonStringValue(analysis, {QStringLiteral("baselineTrustReason")}, {})},
        {QStringLiteral("referenceState"), reference.value(QLatin1String("state")).toString()},
        {QStringLiteral("driftShare"), shifted.isDouble() ? shifted.toDouble() : -1.0},
        {QStringLiteral("eventCount"), analysis.value(QLatin1String("events")).toArray().size()},
        {QStringLiteral("spikeCount"), JsonIntValue(analysis, {QStringLiteral("spikeCount")}, 0)},
        {QStringLiteral("spikesByTag"), spikesByTag.isObject() ? spikesByTag.toObject() : QJsonObject()},
        {QStringLiteral("spikeExamples"), FirstThree(analysis.value(QLatin1String("spikes")).toArray())},
        {QStringLiteral("affectedTags"), QJsonArray::fromStringList(affected)},
        {QStringLiteral("affectedTagCount"), affected.size()},
        {QStringLiteral("anomalies"), anomalies},
        {QStringLiteral("topAnomalies"), FirstThree(anomalies)},
        {QStringLiteral("top3AnomaliesByScore"), FirstThree(anomalies)},
        {QStringLiteral("anomaliesByTag"), byTag},
        {QStringLiteral("anomalyCountPerTag"), byTag},
        {QStringLiteral("tagStatistics"), statistics},
        {QStringLiteral("timestampWindow"), window},
        {QStringLiteral("timestampOrTimeWindow"), window},
        {QStringLiteral("overallSeverity"), severity},
        {QStringLiteral("severity"), severity},
        {QStringLiteral("classification"), classification},
        {QStringLiteral("hasDuplicateTagTimestamp"), duplicate},
        {QStringLiteral("verdict"),
         AiReport::VerdictKey(AiReport::DecideVerdict(AiReport::InputsFromAnalysis(analysis)))},
        {QStringLiteral("interpretation"), Interpretation(classification)}};
    if (duplicate)
        context.insert(QStringLiteral("duplicateTimestampNote"),
                       QStringLiteral("Multiple readings for the same tag share the same timestamp. This may indicate "
                                      "timestamp precision loss, buffering, duplicated writes, or ingestion behavior "
                                      "that requires verification."));

    QStringList evidence{QStringLiteral("%1 detected %2 anomalous sample(s) out of %3 analyzed sample(s).")
                             .arg(method, QString::number(totalAnomalies), QString::number(samples))};
    if (!byTag.isEmpty()) {
        QStringList items;
        for (auto it = byTag.begin(); it != byTag.end(); ++it)
            items << QStringLiteral("%1 (%2)").arg(it.key()).arg(WholeInt(it.value().toDouble()));
        std::sort(items.begin(), items.end());
        evidence << QStringLiteral("Affected tags: %1.").arg(items.join(QStringLiteral(", ")));
    }
    if (classification == kSynchronized)
        evidence << QStringLiteral("Anomalies occurred across two or more tags at the same timestamp.");
    else if (classification == kClustered)
        evidence << QStringLiteral("Anomaly timestamps are clustered in a time window rather than exactly identical.");
    if (duplicate)
        evidence << context.value(QLatin1String("duplicateTimestampNote")).toString();
    context.insert(QStringLiteral("keyEvidence"), QJsonArray::fromStringList(evidence));
    return context;
}

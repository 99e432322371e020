#include "dashboard_history.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace {

const QRegularExpression& safeIdentifierPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,80}$"));
    return pattern;
}

bool IsSafeIdentifier(const QString& text)
{
    return safeIdentifierPattern().match(text).hasMatch();
}

// True when the member is a JSON number holding a whole number that fits
// qint64. Two different fallbacks tell a real value from a fallback.
bool integerField(const QJsonObject& object, const QString& key, qint64& out)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return false;
    const qint64 withZero = value.toInteger(0);
    if (withZero != value.toInteger(1))
        return false;
    out = withZero;
    return true;
}

constexpr int kVersion = 1;
constexpr int kMinPoints = 100;
constexpr int kMaxPoints = 50000;
constexpr int kMinPointsPerChunk = 100;
constexpr int kMaxPointsPerChunk = 1000;

} // namespace

namespace DashboardHistory {

QString RequestTopic(const QString& sourceTopic)
{
    return QStringLiteral("request/") + sourceTopic;
}

QString ResponseTopic(const DashboardHistoryRequest& request)
{
    return QStringLiteral("response/%1/%2/%3").arg(request.clientId, request.sourceTopic, request.requestId);
}

bool IsSupportedSourceTopic(const QString& topic)
{
    const QString trimmed = topic.trimmed();
    if (trimmed.isEmpty())
        return false;
    if (trimmed.contains(QLatin1Char('+')) || trimmed.contains(QLatin1Char('#')))
        return false;
    // History traffic must never feed itself.
    return !trimmed.startsWith(QLatin1String("request/")) && !trimmed.startsWith(QLatin1String("response/"));
}

bool ParseRequest(const QByteArray& payload, const QString& sourceTopic, DashboardHistoryRequest& request,
                  QString& error)
{
    if (payload.size() > kMaxRequestBytes) {
        error = QStringLiteral("History request is too large.");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("History request is not valid JSON.");
        return false;
    }
    const QJsonObject object = document.object();

    request = DashboardHistoryRequest{};
    request.version = object.value(QStringLiteral("v")).toInt(request.version);
    request.maxPoints = object.value(QStringLiteral("maxPoints")).toInt(request.maxPoints);
    request.maxPointsPerChunk = object.value(QStringLiteral("maxPointsPerChunk")).toInt(request.maxPointsPerChunk);
    request.requestId = object.value(QStringLiteral("requestId")).toString();
    request.clientId = object.value(QStringLiteral("clientId")).toString();
    request.sourceTopic = sourceTopic;

    if (request.version != kVersion) {
        error = QStringLiteral("Unsupported history protocol version.");
        return false;
    }
    if (!IsSafeIdentifier(request.requestId) || !IsSafeIdentifier(request.clientId)) {
        error = QStringLiteral("History request identifiers are invalid.");
        return false;
    }
    if (!integerField(object, QStringLiteral("from"), request.fromMs)
        || !integerField(object, QStringLiteral("to"), request.toMs) || request.fromMs < 0
        || request.toMs <= request.fromMs) {
        error = QStringLiteral("History request time range is invalid.");
        return false;
    }
    if (request.maxPoints < kMinPoints || request.maxPoints > kMaxPoints) {
        error = QStringLiteral("History request maxPoints is outside the supported range.");
        return false;
    }
    if (request.maxPointsPerChunk < kMinPointsPerChunk || request.maxPointsPerChunk > kMaxPointsPerChunk) {
        error = QStringLiteral("History request maxPointsPerChunk is outside the supported range.");
        return false;
    }
    if (!IsSupportedSourceTopic(request.sourceTopic)) {
        error = QStringLiteral("History source topic is not supported.");
        return false;
    }
    return true;
}

// QJsonObject keeps its members in key order and writes doubles in their
// shortest round-trip form, non-finite ones as null.
QByteArray ResponsePayload(const DashboardHistoryRequest& request, int chunkIndex, bool more,
                           const QList<DashboardHistoryPoint>& points, const QString& code,
                           const QString& message)
{
    QJsonArray samples;
    for (const DashboardHistoryPoint& point : points)
        samples.append(QJsonArray{QJsonValue(point.timestampMs), QJsonValue(point.value)});

    QJsonObject chunk{
        {QStringLiteral("chunk"), chunkIndex},
        {QStringLiteral("more"), more},
        {QStringLiteral("points"), samples},
        {QStringLiteral("requestId"), request.requestId},
        {QStringLiteral("v"), kVersion},
    };
    if (!code.isEmpty())
        chunk.insert(QStringLiteral("error"),
                     QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
    return QJsonDocument(chunk).toJson(QJsonDocument::Compact);
}

QList<DashboardHistoryPoint> Downsample(const QList<DashboardHistoryPoint>& points, int maxPoints, qint64 fromMs,
                                        qint64 toMs)
{
    const qsizetype n = points.size();
    if (toMs <= fromMs || maxPoints < 4 || n <= maxPoints) {
        if (maxPoints < 0 || n <= maxPoints)
            return points;
        return points.first(maxPoints);
    }

    QList<DashboardHistoryPoint> result;
    result.reserve(maxPoints);
    result.append(points.first());

    const int buckets = (maxPoints - 2) / 2;
    const double width = (static_cast<double>(toMs) - static_cast<double>(fromMs)) / buckets;
    qsizetype start = 1;
    for (int i = 0; i < buckets; ++i) {
        // The last bucket reaches to toMs inclusive; the last point of the
        // series never belongs to a bucket.
        const bool last = i == buckets - 1;
        const qint64 end = fromMs + static_cast<qint64>(std::ceil(width * (i + 1)));
        qsizetype j = start;
        while (j < n - 1 && (last ? points[j].timestampMs <= toMs : points[j].timestampMs < end))
            ++j;

        if (j > start) {
            // Strict comparisons: the earliest point wins a tie.
            qsizetype lowest = start;
            qsizetype highest = start;
            for (qsizetype k = start + 1; k < j; ++k) {
                if (points[k].value < points[lowest].value)
                    lowest = k;
                if (points[k].value > points[highest].value)
                    highest = k;
            }
            result.append(points[std::min(lowest, highest)]);
            if (lowest != highest)
                result.append(points[std::max(lowest, highest)]);
            if (result.size() >= maxPoints - 1)
                break;
        }
        start = j;
        if (start >= n - 1)
            break;
    }
    if (result.size() < maxPoints)
        result.append(points.last());
    return result;
}

} // namespace DashboardHistory

#include "builder.h"

#include "json_reading.h"
#include "parse_ms.h"
#include "report_language.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace AiReport {

namespace {

// Report order of an event. The analysis's rank decides between ranked
// events and peak severity between unranked ones; ranked events come before
// unranked ones so that the order stays a strict weak ordering even when an
// analysis mixes both kinds.
struct OrderKey {
    bool ranked = false;
    qint64 rank = 0;
    double severity = 0.0;
};

OrderKey OrderKeyOf(const QJsonObject& event)
{
    const QJsonValue rank = event.value(QLatin1String("rank"));
    return {rank.isDouble(), Json::Whole(rank), Json::Number(event.value(QLatin1String("peakSeverity")))};
}

bool ComesBefore(const OrderKey& a, const OrderKey& b)
{
    if (a.ranked != b.ranked)
        return a.ranked;
    if (a.ranked)
        return a.rank < b.rank;
    return a.severity > b.severity;
}

const QRegularExpression& PathPattern()
{
    static const QRegularExpression pattern(QStringLiteral("([^.\\[\\]]+)|\\[(\\d+)\\]"));
    return pattern;
}

}  // namespace

Builder::Builder(const QJsonObject& analysis, const Options& options)
    : analysis_(analysis), options_(options)
{
    language_ = NormalizeReportLanguage(options_.language);
    locale_ = LocaleForLanguage(language_);
    events_ = Json::Array(analysis_.value(QLatin1String("events")));
    status_ = analysis_.value(QLatin1String("analysisStatus")).toString(QStringLiteral("ok"));
    baselineVerified_ = analysis_.value(QLatin1String("baselineTrust")).toString() == QLatin1String("verified");
    verdict_ = DecideVerdict(InputsFromAnalysis(analysis_));

    QList<OrderKey> keys;
    keys.reserve(events_.size());
    for (qsizetype i = 0; i < events_.size(); ++i) {
        order_.append(int(i));
        keys.append(OrderKeyOf(Json::Object(events_.at(i))));
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [&keys](int a, int b) { return ComesBefore(keys.at(a), keys.at(b)); });
}

QString Builder::Text(const char* english, const char* portuguese, const char* spanish) const
{
    return TextForLanguage(language_, QString::fromUtf8(english), QString::fromUtf8(portuguese),
                           QString::fromUtf8(spanish));
}

QJsonObject Builder::Event(int i) const
{
    return Json::Object(events_.at(i));
}

QJsonValue Builder::EventValue(int i, const QString& key) const
{
    return Event(i).value(key);
}

QString Builder::Fact(const QString& text, const QString& source, const QJsonValue& value)
{
    QJsonObject fact;
    fact.insert(QLatin1String("text"), text);
    fact.insert(QLatin1String("source"), source);
    if (!value.isUndefined())
        fact.insert(QLatin1String("value"), value);
    facts_.append(fact);
    return text;
}

QString Builder::Count(const QString& source, qint64 count)
{
    return Fact(QString::number(count), source, QJsonValue(count));
}

QJsonValue Builder::Resolve(const QString& path) const
{
    QJsonValue current = analysis_;
    QRegularExpressionMatchIterator tokens = PathPattern().globalMatch(path);
    while (tokens.hasNext()) {
        const QRegularExpressionMatch token = tokens.next();
        if (current.isUndefined())
            break;
        if (token.hasCaptured(1)) {
            current = current.toObject().value(token.captured(1));
            continue;
        }
        bool fits = false;
        int index = token.captured(2).toInt(&fits);
        if (!fits)
            index = 0;
        const QJsonArray array = current.toArray();
        current = index < array.size() ? array.at(index) : QJsonValue(QJsonValue::Undefined);
    }
    return current;
}

QString Builder::When(const QString& path)
{
    const QJsonValue value = Resolve(path);
    return Fact(Clock(ParseMs(value.toString())), path, value);
}

namespace {

QTimeZone ReportZone(const Options& options)
{
    return options.timeZone.isValid() ? options.timeZone : QTimeZone::utc();
}

}  // namespace

QString Builder::Clock(qint64 ms) const
{
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(ms, ReportZone(options_));
    return locale_.toString(instant, QStringLiteral("ddd d MMM, HH:mm"));
}

QString Builder::FullClock(const QString& text) const
{
    const qint64 ms = ParseMs(text);
    if (ms < 0)
        return text;
    return QDateTime::fromMSecsSinceEpoch(ms, ReportZone(options_)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::pair<qint64, qint64> Builder::PeriodMs() const
{
    const QJsonObject period = Json::Object(analysis_.value(QLatin1String("period")));
    const QJsonValue fromMs = period.value(QLatin1String("fromMs"));
    const QJsonValue toMs = period.value(QLatin1String("toMs"));
    qint64 start = fromMs.isDouble() ? Json::Whole(fromMs)
                                     : ParseMs(Json::Text(analysis_.value(QLatin1String("scoredFromUtc"))));
    qint64 end = toMs.isDouble() ? Json::Whole(toMs) : -1;
    if (end < 0) {
        for (const QJsonValue& event : events_)
            end = std::max(end, ParseMs(Json::Text(Json::Object(event).value(QLatin1String("endUtc")))));
    }
    if (start < 0)
        start = end;
    return {start, std::max(start, end)};
}

bool Builder::HasPeriod() const
{
    const QJsonObject period = Json::Object(analysis_.value(QLatin1String("period")));
    return !Json::Text(period.value(QLatin1String("fromUtc"))).isEmpty()
           && !Json::Text(period.value(QLatin1String("toUtc"))).isEmpty();
}

std::pair<int, int> Builder::SignalCounts(QStringList* withoutReadings) const
{
    const QJsonObject stats = Json::Object(analysis_.value(QLatin1String("perTagStats")));
    QStringList signalNames = stats.keys();
    QSet<QString> seen(signalNames.cbegin(), signalNames.cend());
    const QJsonObject schema = Json::Object(analysis_.value(QLatin1String("schema")));
    for (const QJsonValue& missing : Json::Array(schema.value(QLatin1String("missingTags")))) {
        if (missing.isString() && !seen.contains(missing.toString())) {
            seen.insert(missing.toString());
            signalNames.append(missing.toString());
        }
    }
    int reporting = 0;
    QStringList silent;
    for (const QString& tag : signalNames) {
        if (Json::Whole(Json::Object(stats.value(tag)).value(QLatin1String("count"))) >= 1)
            ++reporting;
        else
            silent.append(Name(tag));
    }
    std::sort(silent.begin(), silent.end());
    if (withoutReadings)
        *withoutReadings = silent;
    return {reporting, int(signalNames.size())};
}

QString Builder::Name(const QString& tag) const
{
    const QString displayName = options_.signalsByTag.value(tag).displayName.trimmed();
    return displayName.isEmpty() ? tag : displayName;
}

QString Builder::Unit(const QString& tag) const
{
    return options_.signalsByTag.value(tag).unit.trimmed();
}

}  // namespace AiReport

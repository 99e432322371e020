#include "builder.h"

#include "json_reading.h"
#include "report_language.h"

namespace AiReport {

namespace {

constexpr qint64 kLongIncidentSeconds = 3600;
constexpr int kListedDepartures = 5;

}  // namespace

QString Builder::AndMore(qint64 count) const
{
    return Text(" and %1 more", " e mais %1", " y %1 más").arg(QString::number(count));
}

QString Builder::NoReadingsFor(const QString& duration) const
{
    return Text("no readings for %1", "sem leituras por %1", "sin lecturas durante %1").arg(duration);
}

QString Builder::IncidentColor(int i) const
{
    const QJsonObject event = Event(i);
    const bool urgent = Json::Flag(event.value(QLatin1String("ongoing")))
                        || (baselineVerified_
                            && Json::Whole(event.value(QLatin1String("durationSeconds"))) >= kLongIncidentSeconds);
    return StyleOf(urgent ? Verdict::ActionNeeded : Verdict::KeepWatching).color;
}

QList<int> Builder::NotableSpikes() const
{
    const QJsonArray spikes = Json::Array(analysis_.value(QLatin1String("spikes")));
    QList<int> notable;
    for (qsizetype k = 0; k < spikes.size(); ++k) {
        const QJsonValue flag = Json::Object(spikes.at(k)).value(QLatin1String("notable"));
        if (!flag.isBool() || flag.toBool())
            notable.append(int(k));
    }
    return notable;
}

QString Builder::DepartureList(int i)
{
    const QJsonObject event = Event(i);
    const QJsonArray departures = Json::Array(event.value(QLatin1String("departures")));
    const qsizetype listed = std::min<qsizetype>(departures.size(), kListedDepartures);
    QStringList items;
    for (qsizetype k = 0; k < listed; ++k) {
        const QString prefix = EventPath(i, QStringLiteral("departures[%1].").arg(k));
        const QJsonValue gapValue = Json::Object(departures.at(k)).value(QLatin1String("gapSeconds"));
        const qint64 gap = Json::Whole(gapValue);
        QString duration = RunDuration(prefix + QLatin1String("durationSeconds"), gap);
        if (gap > 0) {
            const QString gapText = Fact(FormatDuration(gap, language_), prefix + QLatin1String("gapSeconds"), gapValue);
            duration += QStringLiteral(", ") + NoReadingsFor(gapText);
        }
        items.append(QStringLiteral("%1 (%2)").arg(When(prefix + QLatin1String("firstUtc")), duration));
    }
    QString list = items.join(QStringLiteral(", "));
    const qint64 count = Json::Whole(event.value(QLatin1String("departureCount")));
    if (count > listed)
        list += AndMore(count - listed);
    return list;
}

}  // namespace AiReport

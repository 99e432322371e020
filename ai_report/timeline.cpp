#include "builder.h"

#include "json_reading.h"
#include "parse_ms.h"

#include <algorithm>
#include <limits>

namespace AiReport {

namespace {

constexpr qsizetype kMaxTimelineLines = 10;

// The instant a number of seconds after ms, saturating instead of overflowing.
qint64 MsAfter(qint64 ms, qint64 seconds)
{
    qint64 span = 0;
    qint64 end = 0;
    if (__builtin_mul_overflow(seconds, qint64(1000), &span))
        return seconds > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    if (__builtin_add_overflow(ms, span, &end))
        return span > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return end;
}

// Indexes of a list ordered by the time of one member, earliest first; equal
// and unreadable times (-1, first) keep the list order.
QList<int> ByTime(const QJsonArray& items, const QList<int>& indexes, QLatin1String timeKey)
{
    QList<qint64> times;
    times.reserve(items.size());
    for (const QJsonValue& item : items)
        times.append(ParseMs(Json::Text(Json::Object(item).value(timeKey))));
    QList<int> ordered = indexes;
    std::stable_sort(ordered.begin(), ordered.end(), [&times](int a, int b) { return times.at(a) < times.at(b); });
    return ordered;
}

}  // namespace

QJsonObject Builder::Timeline() const
{
    const auto [from, to] = PeriodMs();
    const bool periodEndKnown = to >= 0;
    QJsonArray incidents;
    for (int i = 0; i < events_.size(); ++i) {
        const QJsonObject event = Event(i);
        const qint64 alarmStart = ParseMs(Json::Text(event.value(QLatin1String("startUtc"))));
        const qint64 alarmEnd = ParseMs(Json::Text(event.value(QLatin1String("endUtc"))));
        qint64 start = alarmStart;
        qint64 end = alarmEnd;
        QJsonArray departures;
        if (HasSeveralDepartures(i)) {
            for (const QJsonValue& entry : Json::Array(event.value(QLatin1String("departures")))) {
                const QJsonObject departure = Json::Object(entry);
                const qint64 departureStart = ParseMs(Json::Text(departure.value(QLatin1String("firstUtc"))));
                qint64 departureEnd = MsAfter(departureStart, Json::Whole(departure.value(QLatin1String("durationSeconds"))));
                end = std::max(end, departureEnd);
                start = std::min(start, departureStart);
                if (periodEndKnown)
                    departureEnd = std::min(departureEnd, to);
                departures.append(QJsonObject{{QStringLiteral("startMs"), departureStart},
                                              {QStringLiteral("endMs"), departureEnd}});
            }
        } else if (HasExcursion(i)) {
            const QJsonObject excursion = Excursion(i);
            start = ParseMs(Json::Text(excursion.value(QLatin1String("firstUtc"))));
            end = MsAfter(start, Json::Whole(excursion.value(QLatin1String("durationSeconds"))));
        }
        if (periodEndKnown)
            end = std::min(end, to);
        QJsonObject incident;
        incident.insert(QLatin1String("startMs"), start);
        incident.insert(QLatin1String("endMs"), end);
        incident.insert(QLatin1String("alarmStartMs"), alarmStart);
        incident.insert(QLatin1String("alarmEndMs"), periodEndKnown ? std::min(alarmEnd, to) : alarmEnd);
        incident.insert(QLatin1String("number"), i + 1);
        incident.insert(QLatin1String("ongoing"), Json::Flag(event.value(QLatin1String("ongoing"))));
        incident.insert(QLatin1String("color"), IncidentColor(i));
        incident.insert(QLatin1String("departures"), departures);
        incidents.append(incident);
    }

    const QJsonArray spikes = Json::Array(analysis_.value(QLatin1String("spikes")));
    QJsonArray spikeTimes;
    for (int k : NotableSpikes())
        spikeTimes.append(ParseMs(Json::Text(Json::Object(spikes.at(k)).value(QLatin1String("timestampUtc")))));

    QJsonObject timeline;
    timeline.insert(QLatin1String("fromMs"), from);
    timeline.insert(QLatin1String("toMs"), to);
    timeline.insert(QLatin1String("incidents"), incidents);
    timeline.insert(QLatin1String("spikesMs"), spikeTimes);
    timeline.insert(QLatin1String("startLabel"), from >= 0 ? Clock(from) : QString());
    timeline.insert(QLatin1String("endLabel"), to >= 0 ? Clock(to) : QString());
    return timeline;
}

QString Builder::TimelineText()
{
    QStringList lines;
    QList<int> eventIndexes;
    for (int i = 0; i < events_.size(); ++i)
        eventIndexes.append(i);
    for (int i : ByTime(events_, eventIndexes, QLatin1String("startUtc"))) {
        if (lines.size() >= kMaxTimelineLines)
            break;
        const QString number = QString::number(i + 1);
        const QString name = Name(LeadingTag(i));
        const bool ongoing = Json::Flag(EventValue(i, QStringLiteral("ongoing")));
        if (HasSeveralDepartures(i) && ongoing) {
            const QString since = When(EventPath(i, QStringLiteral("startUtc")));
            const QString departures = DepartureList(i);
            lines.append(Text("Incident %1 (%2): alarm open since %3, still open at the end; outside its normal range %4",
                              "Incidente %1 (%2): alarme aberto desde %3, ainda aberto no fim; fora da faixa normal %4",
                              "Incidente %1 (%2): alarma abierta desde %3, seguía abierta al final; fuera de su rango normal %4")
                             .arg(number, name, since, departures));
        } else if (HasSeveralDepartures(i)) {
            const QString from = When(EventPath(i, QStringLiteral("startUtc")));
            const QString until = When(EventPath(i, QStringLiteral("endUtc")));
            const QString departures = DepartureList(i);
            lines.append(Text("Incident %1 (%2): alarm open %3 to %4; outside its normal range %5",
                              "Incidente %1 (%2): alarme aberto de %3 a %4; fora da faixa normal %5",
                              "Incidente %1 (%2): alarma abierta de %3 a %4; fuera de su rango normal %5")
                             .arg(number, name, from, until, departures));
        } else {
            const auto [start, duration] = StartAndDuration(i);
            QString line = Text("Incident %1 (%2): %3, %4", "Incidente %1 (%2): %3, %4", "Incidente %1 (%2): %3, %4")
                               .arg(number, name, start, duration);
            if (ongoing)
                line += Text(", still open at the end", ", ainda aberto no fim", ", seguía abierto al final");
            lines.append(line);
        }
    }

    const QJsonArray spikes = Json::Array(analysis_.value(QLatin1String("spikes")));
    const QList<int> notable = NotableSpikes();
    for (int k : ByTime(spikes, notable, QLatin1String("timestampUtc"))) {
        if (lines.size() >= kMaxTimelineLines)
            break;
        const QString when = When(QStringLiteral("spikes[%1].timestampUtc").arg(k));
        lines.append(Text("brief spike: %1", "pico breve: %1", "pico breve: %1").arg(when));
    }

    if (lines.isEmpty())
        return Text("No incident in this period.", "Nenhum incidente neste período.", "Ninguna incidencia en este período.");
    QString text = lines.join(QStringLiteral("; "));
    if (lines.size() < events_.size() + notable.size())
        text += Text("; the others are in the engineering detail", "; os demais estão no detalhe técnico",
                     "; los demás están en el detalle técnico");
    return text + QLatin1Char('.');
}

}  // namespace AiReport

#include "builder.h"

#include "json_reading.h"
#include "number_texts.h"

namespace AiReport {

namespace {

struct NormalRange {
    int sensor = -1;  // index in "sensors", or -1 for the chart's bounds
    double low = 0.0;
    double high = 0.0;
};

bool HasNumericBounds(const QJsonObject& object)
{
    return object.value(QLatin1String("normalLow")).isDouble() && object.value(QLatin1String("normalHigh")).isDouble();
}

}  // namespace

QString Builder::TimesText(double times) const
{
    if (times < 10.0)
        return locale_.toString(times, 'f', 1);
    return locale_.toString(double(RoundToWhole(times)), 'f', 0);
}

QJsonObject Builder::Card(int i)
{
    const QJsonObject event = Event(i);
    const QString leading = LeadingTag(i);
    const bool ongoing = Json::Flag(event.value(QLatin1String("ongoing")));
    const auto [start, duration] = StartAndDuration(i);
    const bool excursion = HasExcursion(i);
    const bool untilEnd = excursion && Json::Flag(Excursion(i).value(QLatin1String("untilPeriodEnd")));
    const bool several = HasSeveralDepartures(i);

    QStringList lines;
    if (several) {
        lines.append(SeveralDepartures(i, false));
    } else if (ongoing && excursion && !untilEnd) {
        lines.append(Text("Started %1, lasted %2; the incident was still open at the end of the period.",
                          "Começou %1, durou %2; o incidente continuava aberto no fim do período.",
                          "Empezó %1, duró %2; el incidente seguía abierto al final del período.")
                         .arg(start, duration));
    } else if (ongoing) {
        lines.append(Text("Started %1; still ongoing at the end of the period (%2 so far).",
                          "Começou %1; ainda em andamento no fim do período (%2 até agora).",
                          "Empezó %1; seguía en curso al final del período (%2 hasta ahora).")
                         .arg(start, duration));
    } else {
        lines.append(Text("Started %1, lasted %2.", "Começou %1, durou %2.", "Empezó %1, duró %2.").arg(start, duration));
    }
    if (excursion && !several) {
        const QString gap = GapNote(EventPath(i, QStringLiteral("excursion.gapSeconds")), true);
        if (!gap.isEmpty())
            lines.append(gap);
    }

    const QString direction = Json::Text(event.value(QLatin1String("direction")));
    const QJsonValue timesValue = event.value(QLatin1String("timesBeyondNormal"));
    if (direction == QLatin1String("inside")) {
        lines.append(Text("Stayed inside its normal range, but its pattern differed from usual.",
                          "Ficou dentro da faixa normal, mas com um padrão diferente do habitual.",
                          "Se mantuvo dentro de su rango normal, pero con un patrón distinto del habitual."));
    } else if ((direction == QLatin1String("high") || direction == QLatin1String("low")) && timesValue.isDouble()) {
        const QString times = Fact(TimesText(timesValue.toDouble()), EventPath(i, QStringLiteral("timesBeyondNormal")),
                                   timesValue);
        lines.append((direction == QLatin1String("high")
                          ? Text("Went above its normal range: about %1 times as far from its usual level as it "
                                 "normally goes.",
                                 "Subiu acima da faixa normal: cerca de %1 vezes mais longe do nível habitual do que "
                                 "costuma ir.",
                                 "Subió por encima de su rango normal: unas %1 veces más lejos de su nivel habitual de lo "
                                 "que suele ir.")
                          : Text("Went below its normal range: about %1 times as far from its usual level as it "
                                 "normally goes.",
                                 "Desceu abaixo da faixa normal: cerca de %1 vezes mais longe do nível habitual do que "
                                 "costuma ir.",
                                 "Bajó por debajo de su rango normal: unas %1 veces más lejos de su nivel habitual de lo "
                                 "que suele ir."))
                         .arg(times));
    }

    // The leading signal's normal range: its last sensor entry with both
    // bounds, otherwise the bounds of its chart.
    const QJsonArray sensors = Json::Array(event.value(QLatin1String("sensors")));
    std::optional<NormalRange> range;
    for (int k = 0; k < sensors.size(); ++k) {
        const QJsonObject sensor = Json::Object(sensors.at(k));
        if (Json::Text(sensor.value(QLatin1String("tag"))) == leading && HasNumericBounds(sensor)) {
            range = NormalRange{k, sensor.value(QLatin1String("normalLow")).toDouble(),
                                sensor.value(QLatin1String("normalHigh")).toDouble()};
        }
    }
    const QJsonObject chart = Json::Object(event.value(QLatin1String("chart")));
    const bool chartOfLeading = event.contains(QLatin1String("chart"))
                                && Json::Text(chart.value(QLatin1String("tag"))) == leading;
    if (!range && chartOfLeading && HasNumericBounds(chart)) {
        range = NormalRange{-1, chart.value(QLatin1String("normalLow")).toDouble(),
                            chart.value(QLatin1String("normalHigh")).toDouble()};
    }
    const QString unit = Unit(leading);
    if (range) {
        const QString base = range->sensor >= 0 ? QStringLiteral("sensors[%1].").arg(range->sensor)
                                                : QStringLiteral("chart.");
        const QString low = Fact(FormatSignificant(range->low, locale_), EventPath(i, base + QLatin1String("normalLow")),
                                 range->low);
        const QString high = Fact(FormatSignificant(range->high, locale_),
                                  EventPath(i, base + QLatin1String("normalHigh")), range->high);
        lines.append(Text("Normal range: %1 to %2%3.", "Faixa normal: %1 a %2%3.", "Rango normal: %1 a %2%3.")
                         .arg(low, high, unit.isEmpty() ? QString() : QLatin1Char(' ') + unit));
    }

    QJsonArray others;
    for (int k = 0; k < sensors.size() && others.size() < 4; ++k) {
        const QJsonObject sensor = Json::Object(sensors.at(k));
        const QString tag = Json::Text(sensor.value(QLatin1String("tag")));
        const QString sensorDirection = Json::Text(sensor.value(QLatin1String("direction")));
        const QJsonValue sensorTimes = sensor.value(QLatin1String("timesBeyondNormal"));
        if (tag == leading || !sensorTimes.isDouble()
            || (sensorDirection != QLatin1String("high") && sensorDirection != QLatin1String("low")))
            continue;
        const QString times = Fact(TimesText(sensorTimes.toDouble()),
                                   EventPath(i, QStringLiteral("sensors[%1].timesBeyondNormal").arg(k)), sensorTimes);
        const QString label =
            (sensorDirection == QLatin1String("high")
                 ? Text("went above its normal range, about %1 times as far from its usual level as it normally goes",
                        "ficou acima da faixa normal, cerca de %1 vezes mais longe do nível habitual do que costuma ir",
                        "subió por encima de su rango normal, unas %1 veces más lejos de su nivel habitual de lo que "
                        "suele ir")
                 : Text("went below its normal range, about %1 times as far from its usual level as it normally goes",
                        "ficou abaixo da faixa normal, cerca de %1 vezes mais longe do nível habitual do que costuma ir",
                        "bajó por debajo de su rango normal, unas %1 veces más lejos de su nivel habitual de lo que "
                        "suele ir"))
                .arg(times);
        others.append(QJsonObject{{QStringLiteral("name"), Name(tag)},
                                  {QStringLiteral("direction"), sensorDirection},
                                  {QStringLiteral("label"), label}});
    }

    const QString name = Name(leading);
    QJsonObject card;
    card.insert(QLatin1String("event"), i);
    card.insert(QLatin1String("number"), i + 1);
    card.insert(QLatin1String("heading"),
                Text("Incident %1: %2", "Incidente %1: %2", "Incidente %1: %2").arg(QString::number(i + 1), name));
    card.insert(QLatin1String("title"), name);
    card.insert(QLatin1String("tag"), leading);
    card.insert(QLatin1String("unit"), unit);
    card.insert(QLatin1String("ongoing"), ongoing);
    card.insert(QLatin1String("icon"), ongoing ? StyleOf(Verdict::ActionNeeded).icon : QStringLiteral("●"));
    card.insert(QLatin1String("color"), IncidentColor(i));
    card.insert(QLatin1String("lines"), QJsonArray::fromStringList(lines));
    card.insert(QLatin1String("others"), others);
    if (chartOfLeading) {
        card.insert(QLatin1String("chartId"), QStringLiteral("chart%1").arg(i));
        const QString label = unit.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, unit);
        card.insert(QLatin1String("chartCaption"),
                    Text("%1: blue band between dashed lines = normal range, yellow hatched = when the alarm was open.",
                         "%1: faixa azul entre linhas tracejadas = faixa normal, amarelo hachurado = quando o alarme "
                         "estava aberto.",
                         "%1: banda azul entre líneas discontinuas = rango normal, amarillo rayado = cuando la alarma "
                         "estaba abierta.")
                        .arg(label));
    }
    return card;
}

}  // namespace AiReport

#include "builder.h"

#include "json_reading.h"
#include "number_texts.h"
#include "parse_ms.h"
#include "report_language.h"
#include "section.h"

#include <limits>

namespace AiReport {

namespace {

constexpr int kListedIncidents = 200;

QString TwoDecimals(double value)
{
    return QLocale::c().toString(value, 'f', 2);
}

qint64 SaturatingSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

QString ChannelEntries(const QJsonObject& channels)
{
    QStringList entries;
    for (auto channel = channels.begin(); channel != channels.end(); ++channel)
        entries.append(QStringLiteral("%1 %2").arg(channel.key(), TwoDecimals(Json::Number(channel.value()))));
    return entries.join(QStringLiteral(", "));
}

// Sensor entries stay English in every report language.
QString SensorEntries(const QJsonArray& sensors)
{
    QStringList entries;
    for (const QJsonValue& entry : sensors) {
        const QJsonObject sensor = Json::Object(entry);
        const QString direction = Json::Text(sensor.value(QLatin1String("direction")));
        const QJsonValue times = sensor.value(QLatin1String("timesBeyondNormal"));
        const QString departure =
            times.isDouble() ? QStringLiteral("%1 %2x").arg(direction, TwoDecimals(times.toDouble())) : direction;
        entries.append(QStringLiteral("%1: %2, evidence share %3")
                           .arg(Json::Text(sensor.value(QLatin1String("tag"))), departure,
                                FormatPercent(Json::Number(sensor.value(QLatin1String("contribution"))), QLocale::c())));
    }
    return entries.join(QStringLiteral("; "));
}

}  // namespace

QJsonObject Builder::IncidentSection() const
{
    const int eventCount = int(std::min<qsizetype>(events_.size(), std::numeric_limits<int>::max()));
    const int visited = std::min(eventCount, kListedIncidents);
    const qint64 periodEnd = PeriodMs().second;
    QList<QList<QString>> rows;
    int firstWithDepartures = -1;
    for (int i = 0; i < visited; ++i) {
        const QJsonObject event = Event(i);
        const bool ongoing = Json::Flag(event.value(QLatin1String("ongoing")));
        const QString startUtc = Json::Text(event.value(QLatin1String("startUtc")));
        const qint64 startMs = ParseMs(startUtc);
        const qint64 alarmSeconds = ongoing && startMs >= 0 && periodEnd > startMs
                                        ? (periodEnd - startMs) / 1000
                                        : Json::Whole(event.value(QLatin1String("durationSeconds")));

        QString outsideFrom = QStringLiteral("-");
        QString outsideTo = QStringLiteral("-");
        QString readings = QStringLiteral("-");
        qint64 gapSeconds = 0;
        const bool several = HasSeveralDepartures(i);
        const QJsonArray departures = Json::Array(event.value(QLatin1String("departures")));
        if (several) {
            outsideFrom = FullClock(Json::Text(event.value(QLatin1String("firstOutsideUtc"))));
            outsideTo = FullClock(Json::Text(event.value(QLatin1String("lastOutsideUtc"))));
            qint64 total = 0;
            for (const QJsonValue& departure : departures)
                total = SaturatingSum(total, Json::Whole(Json::Object(departure).value(QLatin1String("readings"))));
            readings = QString::number(total);
            gapSeconds = Json::Whole(event.value(QLatin1String("outsideGapSeconds")));
        } else if (HasExcursion(i)) {
            const QJsonObject run = Excursion(i);
            outsideFrom = FullClock(Json::Text(run.value(QLatin1String("firstUtc"))));
            outsideTo = FullClock(Json::Text(run.value(QLatin1String("lastUtc"))));
            readings = QString::number(Json::Whole(run.value(QLatin1String("readings"))));
            gapSeconds = Json::Whole(run.value(QLatin1String("gapSeconds")));
        }
        if (gapSeconds >= 1)
            readings += QStringLiteral(" (%1)").arg(NoReadingsFor(FormatDuration(gapSeconds, language_)));

        rows.append({QString::number(i + 1), FullClock(startUtc),
                     ongoing ? Text("still open at the end of the period", "ainda aberto no fim do período",
                                    "seguía abierta al final del período")
                             : FullClock(Json::Text(event.value(QLatin1String("endUtc")))),
                     FormatDuration(alarmSeconds, language_), outsideFrom, outsideTo, readings,
                     ongoing ? Text("yes", "sim", "sí") : Text("no", "não", "no"),
                     TwoDecimals(Json::Number(event.value(QLatin1String("peakRatio")))),
                     TwoDecimals(Json::Number(event.value(QLatin1String("peakSeverity")))),
                     ChannelEntries(Json::Object(event.value(QLatin1String("channels")))),
                     SensorEntries(Json::Array(event.value(QLatin1String("sensors"))))});

        if (!several)
            continue;
        if (firstWithDepartures < 0)
            firstWithDepartures = i;
        const QString leading = LeadingTag(i);
        const QString unit = Unit(leading);
        const QString dash = QStringLiteral("-");
        for (int j = 0; j < departures.size(); ++j) {
            const QJsonObject departure = Json::Object(departures.at(j));
            QString text = Text("%1: deepest %2%3 (%4 x the width of its normal range beyond the edge), %5",
                                "%1: ponto mais fundo %2%3 (%4 x a largura da faixa normal além do limite), %5",
                                "%1: punto más profundo %2%3 (%4 x el ancho del rango normal más allá del límite), %5")
                               .arg(leading,
                                    FormatSignificant(Json::Number(departure.value(QLatin1String("deepestValue"))),
                                                      QLocale::c()),
                                    unit.isEmpty() ? QString() : QLatin1Char(' ') + unit,
                                    TwoDecimals(Json::Number(departure.value(QLatin1String("depth")))),
                                    FormatDuration(Json::Whole(departure.value(QLatin1String("durationSeconds"))),
                                                   language_));
            const qint64 departureGap = Json::Whole(departure.value(QLatin1String("gapSeconds")));
            if (departureGap >= 1)
                text += QStringLiteral(", ") + NoReadingsFor(FormatDuration(departureGap, language_));
            rows.append({QStringLiteral("%1.%2").arg(i + 1).arg(j + 1), dash, dash, dash,
                         FullClock(Json::Text(departure.value(QLatin1String("firstUtc")))),
                         FullClock(Json::Text(departure.value(QLatin1String("lastUtc")))),
                         QString::number(Json::Whole(departure.value(QLatin1String("readings")))), dash, dash, dash, dash,
                         text});
        }
    }

    QList<QString> paragraphs;
    if (eventCount == 0) {
        paragraphs.append(Text("No incident.", "Nenhum incidente.", "Ninguna incidencia."));
    } else {
        paragraphs.append(Text(
            "Alarm start / end: when the detector was alarmed. Outside range from / to: the first and last reading of "
            "the incident's leading signal beyond its normal range, on the side it left it, with no reading back inside "
            "in between (time with no readings in between does not end it; it is shown next to the readings); the cards "
            "and the timeline above use these. The alarm can open after the signal moved and close after it came back. "
            "An alarm still open at the end of the period has no end: its duration is counted to the end of the period.",
            "Início / fim do alarme: quando o detector esteve em alarme. Fora da faixa de / até: a primeira e a última "
            "leitura do sinal principal do incidente além da faixa normal, do lado em que saiu dela, sem nenhuma leitura "
            "de volta dentro no meio (tempo sem leituras no meio não a encerra; aparece ao lado das leituras); os "
            "cartões e a linha do tempo acima usam estas. O alarme pode abrir depois de o sinal se mover e fechar "
            "depois de ele voltar. Um alarme ainda aberto no fim do período não tem fim: sua duração é contada até o "
            "fim do período.",
            "Inicio / fin de la alarma: cuando el detector estuvo en alarma. Fuera de rango desde / hasta: la primera y "
            "la última lectura de la señal principal del incidente más allá de su rango normal, del lado por el que "
            "salió, sin ninguna lectura de vuelta dentro entre medias (el tiempo sin lecturas entre medias no la "
            "termina; se muestra junto a las lecturas); las tarjetas y la línea de tiempo de arriba usan estas. La "
            "alarma puede abrirse después de que la señal se moviera y cerrarse después de que volviera. Una alarma aún "
            "abierta al final del período no tiene fin: su duración se cuenta hasta el final del período."));
        paragraphs.append(Text(
            "Numbers match the incident cards above. Own departure is how far each signal went from its own normal range "
            "(high/low = outside it, times beyond normal; inside = within it). Evidence share is only how the model "
            "divided the evidence between the signals; it does not say which signal moved.",
            "Os números são os mesmos dos cartões de incidente acima. Desvio próprio é quanto cada sinal se afastou da "
            "sua própria faixa normal (high/low = fora dela, vezes além do normal; inside = dentro). Parcela da "
            "evidência é só como o modelo dividiu a evidência entre os sinais; não diz qual sinal se moveu.",
            "Los números coinciden con las tarjetas de incidente de arriba. Desvío propio es cuánto se alejó cada señal "
            "de su propio rango normal (high/low = fuera, veces por encima de lo normal; inside = dentro). La parte de "
            "la evidencia es solo cómo el modelo repartió la evidencia entre las señales; no dice qué señal se movió."));
    }
    if (firstWithDepartures >= 0) {
        const QString number = QString::number(firstWithDepartures + 1);
        paragraphs.append(
            Text("Rows numbered %1 and so on are the separate times the incident's leading signal was outside its "
                 "normal range, in time order (a reading back inside the range separates two; a gap in the data does "
                 "not, it is counted as time not seen). The incident's own row then runs from the first to the last of "
                 "them. A reading counts only when its deepest point is at least 10 % of the width of the normal range "
                 "beyond its edge; the incident's own outside-range run always counts.",
                 "As linhas numeradas %1 etc. são as vezes separadas em que o sinal principal do incidente ficou fora da "
                 "faixa normal, em ordem de tempo (uma leitura de volta dentro da faixa separa duas; uma falha nos dados "
                 "não, ela conta como tempo não visto). A linha do próprio incidente vai então da primeira à última "
                 "delas. Só conta se o ponto mais fundo está pelo menos 10 % da largura da faixa normal além do seu "
                 "limite; a passagem que originou o incidente sempre conta.",
                 "Las filas numeradas %1, etc. son las veces separadas en que la señal principal del incidente estuvo "
                 "fuera de su rango normal, en orden de tiempo (una lectura de vuelta dentro del rango separa dos; un "
                 "hueco en los datos no, cuenta como tiempo no visto). La fila del propio incidente va entonces de la "
                 "primera a la última. Solo cuenta si su punto más profundo está al menos al 10 % del ancho del rango "
                 "normal más allá de su límite; la pasada que originó el incidente siempre cuenta.")
                .arg(QStringLiteral("%1.1, %1.2").arg(number)));
    }
    if (events_.size() > kListedIncidents) {
        paragraphs.append(Text("First %1 of %2 incidents; all are in the attached analysis JSON.",
                               "Primeiros %1 de %2 incidentes; todos estão no JSON da análise anexado.",
                               "Primeros %1 de %2 incidentes; todos están en el JSON del análisis adjunto.")
                              .arg(QString::number(kListedIncidents), QString::number(events_.size())));
    }

    return Section(Text("Incidents", "Incidentes", "Incidentes"), paragraphs,
                   {Text("No.", "N.º", "N.º"), Text("Alarm start", "Início do alarme", "Inicio de la alarma"),
                    Text("Alarm end", "Fim do alarme", "Fin de la alarma"),
                    Text("Alarm duration", "Duração do alarme", "Duración de la alarma"),
                    Text("Outside range from", "Fora da faixa de", "Fuera de rango desde"),
                    Text("Outside range to", "Fora da faixa até", "Fuera de rango hasta"),
                    Text("Readings outside", "Leituras fora", "Lecturas fuera"), Text("Ongoing", "Em andamento", "En curso"),
                    QStringLiteral("peakRatio"), QStringLiteral("peakSeverity"), Text("Channels", "Canais", "Canales"),
                    Text("Sensors (own departure; evidence share)", "Sensores (desvio próprio; parcela da evidência)",
                         "Sensores (desvío propio; parte de la evidencia)")},
                   rows);
}

}  // namespace AiReport

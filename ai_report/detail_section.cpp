#include "builder.h"

#include "json_reading.h"
#include "number_texts.h"
#include "report_language.h"
#include "section.h"

#include <QLocale>

namespace AiReport {

namespace {

// Min, max and mean cells of one tag's statistics, in the C locale.
class StatisticCells {
public:
    explicit StatisticCells(QJsonObject statistics) : statistics_(std::move(statistics)) {}

    QString operator()(const char* key) const
    {
        const QJsonValue value = statistics_.value(QLatin1String(key));
        return value.isDouble() ? FormatSignificant(value.toDouble(), QLocale::c()) : QStringLiteral("-");
    }

private:
    QJsonObject statistics_;
};

QString FixedTwo(const QJsonValue& value)
{
    return QLocale::c().toString(Json::Number(value), 'f', 2);
}

}  // namespace

QJsonArray Builder::Detail() const
{
    QJsonArray detail;
    detail.append(IncidentSection());

    const QJsonArray gaps = Json::Array(analysis_.value(QLatin1String("dataGaps")));
    if (!gaps.isEmpty()) {
        QList<QList<QString>> rows;
        for (const QJsonValue& entry : gaps) {
            const QJsonObject gap = Json::Object(entry);
            const QString tag = Json::Text(gap.value(QLatin1String("tag")));
            rows.append({Name(tag), tag, FullClock(Json::Text(gap.value(QLatin1String("fromUtc")))),
                         FullClock(Json::Text(gap.value(QLatin1String("toUtc")))),
                         FormatDuration(Json::Whole(gap.value(QLatin1String("seconds"))), language_)});
        }
        QList<QString> paragraphs{
            Text("Stretches of the period in which a signal sent no reading for longer than its own recording habit "
                 "allows: from its last reading to the next one (or to the end of the period). Longest first.",
                 "Trechos do período em que um sinal não enviou nenhuma leitura por mais tempo do que o seu próprio "
                 "hábito de registro permite: da última leitura até a seguinte (ou até o fim do período). Os mais longos "
                 "primeiro.",
                 "Tramos del período en que una señal no envió ninguna lectura durante más tiempo del que permite su "
                 "propio hábito de registro: desde su última lectura hasta la siguiente (o hasta el final del período). "
                 "Los más largos primero.")};
        const QJsonValue countValue = analysis_.value(QLatin1String("dataGapCount"));
        const qint64 total = countValue.isDouble() ? Json::Whole(countValue) : gaps.size();
        if (gaps.size() < total) {
            paragraphs.append(Text("First %1 of %2 stretches; all are in the attached analysis JSON.",
                                   "Primeiros %1 de %2 trechos; todos estão no JSON da análise anexado.",
                                   "Primeros %1 de %2 tramos; todos están en el JSON del análisis adjunto.")
                                  .arg(QString::number(gaps.size()), QString::number(total)));
        }
        detail.append(Section(Text("Data gaps", "Falhas nos dados", "Huecos en los datos"), paragraphs,
                              {Text("Signal", "Sinal", "Señal"), QStringLiteral("Tag"),
                               Text("From (last reading)", "De (última leitura)", "Desde (última lectura)"),
                               Text("Until (next reading, or end of period)", "Até (leitura seguinte, ou fim do período)",
                                    "Hasta (lectura siguiente, o fin del período)"),
                               Text("No readings for", "Sem leituras por", "Sin lecturas durante")},
                              rows));
    }

    detail.append(SignalSection());
    detail.append(MethodSection());

    const QJsonObject quality = Json::Object(analysis_.value(QLatin1String("quality")));
    QList<QString> counters;
    for (auto tag = quality.begin(); tag != quality.end(); ++tag) {
        for (const QString& counter : Json::Object(tag.value()).keys()) {
            if (!counters.contains(counter))
                counters.append(counter);
        }
    }
    QList<QList<QString>> qualityRows;
    for (auto tag = quality.begin(); tag != quality.end(); ++tag) {
        const QJsonObject values = Json::Object(tag.value());
        QList<QString> row{tag.key()};
        for (const QString& counter : counters)
            row.append(JsonText(values.value(counter)));
        qualityRows.append(row);
    }
    detail.append(Section(Text("Data quality", "Qualidade dos dados", "Calidad de los datos"), {},
                          QList<QString>{QStringLiteral("Tag")} + counters, qualityRows));

    const QJsonArray spikes = Json::Array(analysis_.value(QLatin1String("spikes")));
    if (!spikes.isEmpty()) {
        QList<QList<QString>> rows;
        for (const QJsonValue& entry : spikes) {
            const QJsonObject spike = Json::Object(entry);
            const std::optional<double> value = Json::FiniteNumber(spike.value(QLatin1String("value")));
            rows.append({Json::Text(spike.value(QLatin1String("tag"))),
                         FullClock(Json::Text(spike.value(QLatin1String("timestampUtc")))),
                         value ? QLocale::c().toString(*value, 'g', 6) : QStringLiteral("-"),
                         FixedTwo(spike.value(QLatin1String("depth"))),
                         FixedTwo(spike.value(QLatin1String("peakRatio")))});
        }
        detail.append(Section(Text("Spikes", "Picos", "Picos"),
                              {Text("Strongest spikes first, by how far the reading left the signal's normal range (the "
                                    "analysis lists at most 20).",
                                    "Picos mais fortes primeiro, por quanto a leitura saiu da faixa normal do sinal (a "
                                    "análise lista no máximo 20).",
                                    "Picos más fuertes primero, por cuánto salió la lectura del rango normal de la señal "
                                    "(el análisis lista como máximo 20).")},
                              {QStringLiteral("Tag"), Text("Time", "Hora", "Hora"), Text("Value", "Valor", "Valor"),
                               Text("Beyond range (widths)", "Fora da faixa (larguras)", "Fuera del rango (anchos)"),
                               QStringLiteral("peakRatio")},
                              rows));
    }

    detail.append(Section(
        Text("Glossary", "Glossário", "Glosario"),
        {Text("Incident: a stretch of time in which one or more signals behaved differently from the normal behaviour "
              "learned from the history.",
              "Incidente: um intervalo em que um ou mais sinais se comportaram de forma diferente do comportamento "
              "normal aprendido do histórico.",
              "Incidente: un intervalo en el que una o más señales se comportaron de forma distinta al comportamiento "
              "normal aprendido del historial."),
         Text("Spike: a reading, or a few in a row, far from the others or far outside the signal's normal range, "
              "without an incident around it; listed apart and never counted as an incident.",
              "Pico: uma leitura, ou poucas seguidas, longe das demais ou muito fora da faixa normal do sinal, sem um "
              "incidente em volta; listado à parte e nunca contado como incidente.",
              "Pico: una lectura, o pocas seguidas, lejos de las demás o muy fuera del rango normal de la señal, sin "
              "una incidencia alrededor; se lista aparte y nunca cuenta como incidente."),
         Text("Normal range: where a signal stayed 98 % of the time in the history the model learned from (1st to "
              "99th percentile).",
              "Faixa normal: onde um sinal ficou 98 % do tempo no histórico usado pelo modelo (percentis 1 a 99).",
              "Rango normal: donde una señal estuvo el 98 % del tiempo en el historial que aprendió el modelo "
              "(percentiles 1 a 99)."),
         Text("Baseline: the history the normal behaviour is learned from. With a previous report it is the data "
              "before that report, without the stretches it flagged. On a first report there is no such history, so "
              "the first part of the available data is used and the result is marked as not verified.",
              "Linha de base: o histórico de onde o comportamento normal é aprendido. Com um relatório anterior, são "
              "os dados anteriores a ele, sem os trechos que ele marcou. Em um primeiro relatório não há esse "
              "histórico, então se usa a primeira parte dos dados disponíveis e o resultado é marcado como não "
              "verificado.",
              "Línea base: el historial del que se aprende el comportamiento normal. Con un informe anterior son los "
              "datos previos a él, sin los tramos que marcó. En un primer informe no existe ese historial, así que se "
              "usa la primera parte de los datos disponibles y el resultado se marca como no verificado.")},
        {}, {}));
    return detail;
}

QJsonObject Builder::SignalSection() const
{
    const QJsonObject stats = Json::Object(analysis_.value(QLatin1String("perTagStats")));
    const QJsonObject spikesByTag = Json::Object(analysis_.value(QLatin1String("spikesByTag")));
    QList<QList<QString>> rows;
    for (auto entry = stats.begin(); entry != stats.end(); ++entry) {
        const QString tag = entry.key();
        const QJsonObject statistics = Json::Object(entry.value());
        const StatisticCells cell(statistics);
        const QString unit = Unit(tag);
        rows.append({Name(tag), tag, QString::number(Json::Whole(statistics.value(QLatin1String("count")))),
                     QString::number(Json::Whole(statistics.value(QLatin1String("anomalyCount")))),
                     QString::number(Json::Whole(spikesByTag.value(tag))), cell("min"), cell("max"), cell("mean"),
                     unit.isEmpty() ? QStringLiteral("-") : unit});
    }
    return Section(Text("Signals", "Sinais", "Señales"), {},
                   {Text("Signal", "Sinal", "Señal"), QStringLiteral("Tag"), Text("Samples", "Amostras", "Muestras"),
                    Text("Records flagged", "Registros marcados", "Registros marcados"), Text("Spikes", "Picos", "Picos"),
                    QStringLiteral("Min"), QStringLiteral("Max"), Text("Mean", "Média", "Media"),
                    Text("Unit", "Unidade", "Unidad")},
                   rows);
}

}  // namespace AiReport

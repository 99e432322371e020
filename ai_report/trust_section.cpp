#include "builder.h"

#include "json_reading.h"
#include "number_texts.h"
#include "parse_ms.h"
#include "report_language.h"

#include <algorithm>
#include <cmath>

namespace AiReport {

namespace {

// A gap counts with the first listed gap when it covers at least half of it.
bool CoversHalf(qint64 windowFrom, qint64 windowTo, const QJsonObject& gap)
{
    if (windowTo <= windowFrom)
        return false;
    const __int128 from = Json::Whole(gap.value(QLatin1String("fromMs")));
    const __int128 to = Json::Whole(gap.value(QLatin1String("toMs")));
    const __int128 overlap = std::min<__int128>(to, windowTo) - std::max<__int128>(from, windowFrom);
    return 2 * overlap >= __int128(windowTo) - windowFrom;
}

QString Capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

}  // namespace

QString Builder::Trust()
{
    QStringList sentences;

    // Which signals delivered data.
    QStringList silent;
    const auto [reporting, total] = SignalCounts(&silent);
    QString signalsPhrase;
    if (total == 2 && reporting == 2) {
        signalsPhrase = Text("both signals reporting", "os dois sinais com dados", "las dos señales con datos");
    } else if (total > 0) {
        const QString totalText = Count(kTotalSignalsSource, total);
        if (total == 1 && reporting == 1) {
            signalsPhrase = Text("%1 signal reporting", "%1 sinal com dados", "%1 señal con datos").arg(totalText);
        } else if (total == 1) {
            signalsPhrase = Text("no data from its only signal", "sem dados do seu único sinal", "sin datos de su única señal");
        } else if (reporting == total) {
            signalsPhrase = Text("all %1 signals reporting", "todos os %1 sinais com dados", "las %1 señales con datos")
                                .arg(totalText);
        } else {
            const QString reportingText = Count(kReportingSignalsSource, reporting);
            signalsPhrase = Text("%1 of %2 signals reporting (no data: %3)", "%1 de %2 sinais com dados (sem dados: %3)",
                                 "%1 de %2 señales con datos (sin datos: %3)")
                                .arg(reportingText, totalText, silent.join(QStringLiteral(", ")));
        }
    }

    // How much history the normal behaviour was learned from.
    const QJsonObject period = Json::Object(analysis_.value(QLatin1String("period")));
    const qint64 baselineFrom = ParseMs(Json::Text(period.value(QLatin1String("baselineFromUtc"))));
    const qint64 baselineTo = ParseMs(Json::Text(period.value(QLatin1String("baselineToUtc"))));
    if (verdict_ == Verdict::NotAnalysed || baselineFrom < 0 || baselineTo <= baselineFrom) {
        if (!signalsPhrase.isEmpty())
            sentences.append(Capitalized(signalsPhrase) + QLatin1Char('.'));
    } else {
        const qint64 seconds = (baselineTo - baselineFrom) / 1000;
        const qint64 days = qint64(std::floor(double(seconds) / 86400.0 + 0.5));
        QString span;
        if (days >= 2) {
            span = QStringLiteral("%1 %2").arg(QString::number(days), Text("days", "dias", "días"));
        } else {
            const qint64 hours = qint64(std::floor(double(seconds) / 3600.0 + 0.5));
            span = QStringLiteral("%1 %2").arg(QString::number(std::max<qint64>(hours, 1)),
                                               hours < 2 ? Text("hour", "hora", "hora") : Text("hours", "horas", "horas"));
        }
        Fact(span, QStringLiteral("span(period.baselineFromUtc,period.baselineToUtc)"), QJsonValue(seconds));
        QString history = Text("Based on %1 of history", "Com base em %1 de histórico", "Basado en %1 de historial").arg(span);
        if (!signalsPhrase.isEmpty())
            history += QStringLiteral(", ") + signalsPhrase;
        sentences.append(history + QLatin1Char('.'));
    }
    if (verdict_ == Verdict::NotAnalysed)
        return sentences.join(QLatin1Char(' '));

    // Stretches without readings.
    const QJsonArray gaps = Json::Array(analysis_.value(QLatin1String("dataGaps")));
    if (!gaps.isEmpty()) {
        const QJsonObject first = Json::Object(gaps.first());
        const qint64 windowFrom = Json::Whole(first.value(QLatin1String("fromMs")));
        const qint64 windowTo = Json::Whole(first.value(QLatin1String("toMs")));
        QStringList names;
        for (const QJsonValue& entry : gaps) {
            const QJsonObject gap = Json::Object(entry);
            if (CoversHalf(windowFrom, windowTo, gap))
                names.append(Name(Json::Text(gap.value(QLatin1String("tag")))));
        }
        const qint64 qualifying = names.size();
        QStringList gapSentences;
        // A first gap of no length has nothing to name; only the count is told then.
        if (qualifying > 0) {
            const QString nameList = NameList(names);
            const QJsonValue secondsValue = first.value(QLatin1String("seconds"));
            const QString duration =
                Fact(FormatDuration(Json::Whole(secondsValue), language_), QStringLiteral("dataGaps[0].seconds"), secondsValue);
            const QString when = When(QStringLiteral("dataGaps[0].fromUtc"));
            gapSentences.append(Text("No readings from %1 for %2 from %3.", "Sem leituras de %1 por %2 a partir de %3.",
                                     "Sin lecturas de %1 durante %2 desde %3.")
                                    .arg(nameList, duration, when));
        }
        const QJsonValue countValue = analysis_.value(QLatin1String("dataGapCount"));
        const qint64 others = (countValue.isDouble() ? Json::Whole(countValue) : gaps.size()) - qualifying;
        if (others >= 1) {
            const QString stretch = others == 1 ? Text("stretch", "outro trecho", "otro tramo")
                                                : Text("stretches", "outros trechos", "otros tramos");
            gapSentences.append(Text("See the engineering detail for %1 other %2 without readings.",
                                     "Veja no detalhe técnico %1 %2 sem leituras.", "Vea en el detalle técnico %1 %2 sin lecturas.")
                                    .arg(Count(QStringLiteral("dataGapCount"), others), stretch));
        }
        sentences.append(gapSentences);
    }

    if (analysis_.value(QLatin1String("baselineTrust")).toString() == QLatin1String("unverified")) {
        sentences.append(Text("The normal behaviour could not be verified yet, so treat this result with caution.",
                              "O comportamento normal ainda não pôde ser verificado; trate este resultado com cautela.",
                              "El comportamiento normal aún no se pudo verificar; tome este resultado con cautela."));
    }

    const QJsonObject reference = Json::Object(analysis_.value(QLatin1String("reference")));
    const QJsonValue shareValue = reference.value(QLatin1String("shiftedShare"));
    const std::optional<double> share = Json::FiniteNumber(shareValue);
    if (Json::Text(reference.value(QLatin1String("state"))) == QLatin1String("held") && share) {
        const QString percent = Fact(FormatPercent(*share, locale_), QStringLiteral("reference.shiftedShare"), shareValue);
        sentences.append(Text("%1 of the data since the normal behaviour was learned differs from it; the earlier baseline "
                              "is kept, so a slow change stays visible.",
                              "%1 dos dados desde que o comportamento normal foi aprendido diferem dele; a linha de base "
                              "anterior foi mantida, então uma mudança lenta continua visível.",
                              "%1 de los datos desde que se aprendió el comportamiento normal difieren de él; se mantiene "
                              "la línea base anterior, así que un cambio lento sigue visible.")
                             .arg(percent));
    }

    if (status_ == QLatin1String("model_retrained")) {
        sentences.append(Text("The model was rebuilt in this run because the stored one could not be used.",
                              "O modelo foi refeito nesta execução porque o salvo não podia ser usado.",
                              "El modelo se rehízo en esta ejecución porque el guardado no se podía usar."));
    }

    const QJsonObject resolution = Json::Object(analysis_.value(QLatin1String("resolution")));
    if (Json::Flag(resolution.value(QLatin1String("reduced")))) {
        const QJsonValue stepValue = resolution.value(QLatin1String("stepMs"));
        const QString step =
            Fact(FormatDuration(Json::Whole(stepValue) / 1000, language_), QStringLiteral("resolution.stepMs"), stepValue);
        sentences.append(Text("Analysed in %1 steps because of the data volume.",
                              "Analisado em passos de %1 por causa do volume de dados.",
                              "Analizado en pasos de %1 por el volumen de datos.")
                             .arg(step));
    }
    return sentences.join(QLatin1Char(' '));
}

}  // namespace AiReport

#include "builder.h"

#include "json_reading.h"

namespace AiReport {

QString Builder::Sentence()
{
    if (verdict_ == Verdict::AllNormal) {
        const int reporting = SignalCounts().first;
        if (reporting == 1 || reporting == 2) {
            const QString base = reporting == 2
                                     ? Text("Both signals behaved normally", "Os dois sinais se comportaram normalmente",
                                            "Las dos señales se comportaron con normalidad")
                                     : Text("The signal behaved normally", "O sinal se comportou normalmente",
                                            "La señal se comportó con normalidad");
            if (!HasPeriod())
                return base + QLatin1Char('.');
            const QString from = When(QStringLiteral("period.fromUtc"));
            const QString to = When(QStringLiteral("period.toUtc"));
            return Text("%1 from %2 to %3.", "%1 de %2 a %3.", "%1 del %2 al %3.").arg(base, from, to);
        }
        const QString count = Count(kReportingSignalsSource, reporting);
        if (!HasPeriod()) {
            return Text("All %1 signals behaved normally.", "Todos os %1 sinais se comportaram normalmente.",
                        "Las %1 señales se comportaron con normalidad.")
                .arg(count);
        }
        const QString from = When(QStringLiteral("period.fromUtc"));
        const QString to = When(QStringLiteral("period.toUtc"));
        return Text("All %1 signals behaved normally from %2 to %3.",
                    "Todos os %1 sinais se comportaram normalmente de %2 a %3.",
                    "Las %1 señales se comportaron con normalidad del %2 al %3.")
            .arg(count, from, to);
    }

    if (verdict_ == Verdict::NotAnalysed) {
        QString reason;
        if (status_ == QLatin1String("no_data")) {
            reason = Text("no data was recorded in it", "nenhum dado foi registrado nele", "no se registraron datos en él");
        } else if (status_ == QLatin1String("insufficient_data")) {
            reason = Text("there was not enough data to learn the normal behaviour",
                          "não havia dados suficientes para aprender o comportamento normal",
                          "no había datos suficientes para aprender el comportamiento normal");
        } else if (status_ == QLatin1String("too_little_data")) {
            reason = Text("there was too little new data to judge", "havia poucos dados novos para avaliar",
                          "había muy pocos datos nuevos para evaluar");
        } else {
            reason = Text("the analysis failed", "a análise falhou", "el análisis falló");
        }
        return Text("This period could not be analysed: %1. This does not mean that nothing happened.",
                    "Este período não pôde ser analisado: %1. Isso não significa que nada aconteceu.",
                    "Este período no se pudo analizar: %1. Esto no significa que no haya pasado nada.")
            .arg(reason);
    }

    // Keep watching or action needed: at least one event.
    const int i = order_.first();
    const QString name = Name(LeadingTag(i));
    const bool ongoing = Json::Flag(EventValue(i, QStringLiteral("ongoing")));
    QString story;
    if (HasSeveralDepartures(i)) {
        story = SeveralDepartures(i, true);
    } else {
        const auto [start, duration] = StartAndDuration(i);
        if (HasExcursion(i)) {
            const QJsonObject excursion = Excursion(i);
            const QString gap = GapNote(EventPath(i, QStringLiteral("excursion.gapSeconds")), false);
            if (Json::Whole(excursion.value(QLatin1String("durationSeconds"))) <= 0) {
                story = Text("%1 had already left its normal range at its last reading of the period (%2).",
                             "%1 já estava fora da faixa normal na última leitura do período (%2).",
                             "%1 ya estaba fuera de su rango normal en su última lectura del período (%2).")
                            .arg(name, start);
            } else if (Json::Flag(excursion.value(QLatin1String("untilPeriodEnd")))) {
                story = Text("%1 has been outside its normal range for %2, since %3, and was still outside it at the "
                             "end of the period%4.",
                             "%1 está fora da faixa normal há %2, desde %3, e continuava assim no fim do período%4.",
                             "%1 lleva %2 fuera de su rango normal, desde %3, y seguía así al final del período%4.")
                            .arg(name, duration, start, gap);
            } else if (!ongoing) {
                story = Text("%1 was outside its normal range for %2 from %3%4, and is back to normal.",
                             "%1 ficou fora da faixa normal por %2 a partir de %3%4 e já voltou ao normal.",
                             "%1 estuvo fuera de su rango normal durante %2 desde %3%4 y ya volvió a la normalidad.")
                            .arg(name, duration, start, gap);
            } else {
                story = Text("%1 was outside its normal range for %2 from %3%4; it is back inside it, but the incident "
                             "was still open at the end of the period.",
                             "%1 ficou fora da faixa normal por %2 a partir de %3%4; já voltou para dentro dela, mas o "
                             "incidente continuava aberto no fim do período.",
                             "%1 estuvo fuera de su rango normal durante %2 desde %3%4; ya volvió a él, pero el "
                             "incidente seguía abierto al final del período.")
                            .arg(name, duration, start, gap);
            }
        } else if (OutsideRange(i)) {
            story = ongoing ? Text("%1 left its normal range in an incident that has lasted %2, since %3, and was still "
                                   "open at the end of the period.",
                                   "%1 saiu da faixa normal em um incidente que já dura %2, desde %3, e continuava "
                                   "aberto no fim do período.",
                                   "%1 salió de su rango normal en un incidente que dura %2, desde %3, y seguía abierto "
                                   "al final del período.")
                                  .arg(name, duration, start)
                            : Text("%1 left its normal range in an incident of %2 from %3, and is back to normal.",
                                   "%1 saiu da faixa normal em um incidente de %2 a partir de %3 e já voltou ao normal.",
                                   "%1 salió de su rango normal en un incidente de %2 desde %3 y ya volvió a la "
                                   "normalidad.")
                                  .arg(name, duration, start);
        } else {
            story = ongoing ? Text("%1 has been behaving unusually for %2, since %3, and was still doing so at the end "
                                   "of the period.",
                                   "%1 está com comportamento incomum há %2, desde %3, e continuava assim no fim do "
                                   "período.",
                                   "%1 lleva %2 con un comportamiento inusual, desde %3, y seguía así al final del "
                                   "período.")
                                  .arg(name, duration, start)
                            : Text("%1 behaved unusually for %2 from %3, and is back to normal.",
                                   "%1 teve comportamento incomum por %2 a partir de %3 e já voltou ao normal.",
                                   "%1 tuvo un comportamiento inusual durante %2 desde %3 y ya volvió a la normalidad.")
                                  .arg(name, duration, start);
        }
    }
    if (events_.size() == 1)
        return story;
    const QString count = Count(QStringLiteral("len(events)"), events_.size());
    return Text("%1 incidents in this period. The most severe: %2", "%1 incidentes no período. O mais grave: %2",
                "%1 incidentes en el período. El más grave: %2")
        .arg(count, story);
}

}  // namespace AiReport

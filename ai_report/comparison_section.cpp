#include "builder.h"

#include "json_reading.h"
#include "parse_ms.h"

#include <QSet>

#include <algorithm>

namespace AiReport {

QString Builder::Comparison()
{
    const QJsonObject comparison = Json::Object(analysis_.value(QLatin1String("comparison")));
    if (comparison.isEmpty() || verdict_ == Verdict::NotAnalysed)
        return {};
    const QJsonObject previous = Json::Object(comparison.value(QLatin1String("previous")));
    if (previous.isEmpty())
        return {};
    const QJsonObject current = Json::Object(comparison.value(QLatin1String("current")));
    const qint64 previousEnd = ParseMs(Json::Text(previous.value(QLatin1String("periodToUtc"))));
    const qint64 currentStart = ParseMs(Json::Text(current.value(QLatin1String("periodFromUtc"))));
    if (previousEnd < 0 || currentStart < 0 || previousEnd > currentStart)
        return {};

    const QString currentCount = Count(QStringLiteral("comparison.current.incidentCount"),
                                       Json::Whole(current.value(QLatin1String("incidentCount"))));
    const QString previousCount = Count(QStringLiteral("comparison.previous.incidentCount"),
                                        Json::Whole(previous.value(QLatin1String("incidentCount"))));
    const QString currentAlarm = Duration(QStringLiteral("comparison.current.alarmSeconds"));
    const QString previousAlarm = Duration(QStringLiteral("comparison.previous.alarmSeconds"));
    QString result = Text("Incidents: %1 (last report: %2). Time in alarm: %3 (last report: %4).",
                          "Incidentes: %1 (relatório anterior: %2). Tempo em alarme: %3 (relatório anterior: %4).",
                          "Incidentes: %1 (informe anterior: %2). Tiempo en alarma: %3 (informe anterior: %4).")
                         .arg(currentCount, previousCount, currentAlarm, previousAlarm);

    const qint64 previousSeconds = Json::Whole(previous.value(QLatin1String("periodSeconds")));
    const qint64 currentSeconds = Json::Whole(current.value(QLatin1String("periodSeconds")));
    if (previousSeconds >= 1 && currentSeconds >= 1
        && 2.0 * double(std::min(previousSeconds, currentSeconds)) < double(std::max(previousSeconds, currentSeconds))) {
        const QString currentLength = Duration(QStringLiteral("comparison.current.periodSeconds"));
        const QString previousLength = Duration(QStringLiteral("comparison.previous.periodSeconds"));
        result.prepend(Text("This period lasted %1 and the last report's %2, so the counts are not like for like. ",
                            "Este período durou %1 e o do relatório anterior %2; as contagens não são comparáveis. ",
                            "Este período duró %1 y el del informe anterior %2; los recuentos no son comparables. ")
                           .arg(currentLength, previousLength));
    }

    QSet<QString> previousSignals;
    for (const QJsonValue& tag : Json::Array(previous.value(QLatin1String("signals")))) {
        if (tag.isString())
            previousSignals.insert(tag.toString());
    }
    // Entries that are not tag names are not signals.
    QStringList currentSignals;
    for (const QJsonValue& tag : Json::Array(current.value(QLatin1String("signals")))) {
        if (tag.isString())
            currentSignals.append(tag.toString());
    }
    if (currentSignals.isEmpty())
        return result;
    QStringList newNames;
    for (const QString& tag : currentSignals) {
        if (!previousSignals.contains(tag))
            newNames.append(Name(tag));
    }
    result += QLatin1Char(' ');
    if (newNames.isEmpty())
        result += Text("Same signals as last report.", "Mesmos sinais do relatório anterior.",
                       "Mismas señales que el informe anterior.");
    else
        result += Text("New: %1.", "Novos: %1.", "Nuevas: %1.").arg(newNames.join(QStringLiteral(", ")));
    return result;
}

}  // namespace AiReport

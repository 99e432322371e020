#include "builder.h"

#include "json_reading.h"
#include "number_texts.h"
#include "parse_ms.h"
#include "report_language.h"

#include <QSet>

#include <cmath>

namespace AiReport {

namespace {

constexpr qint64 kRoundingFromStep = 300;
constexpr qint64 kHour = 3600;
constexpr qint64 kDaysFrom = 172800;

QString About(const QString& text, const QString& language)
{
    return TextForLanguage(language, "about %1", "cerca de %1", "alrededor de %1").arg(text);
}

}  // namespace

QString FormatRoundedDuration(qint64 seconds, qint64 stepSeconds, const QString& language, bool approximate)
{
    if (seconds < 1 || stepSeconds < kRoundingFromStep)
        return FormatDuration(seconds, language);
    const double unit = std::max(60.0, 60.0 * std::floor(double(stepSeconds) / 60.0 + 0.5));
    const double units = std::floor(double(seconds) / unit + 0.5);
    const qint64 rounded = RoundToWhole(std::max(unit * units, unit));
    QString text;
    if (rounded % kHour == 0 && rounded < kDaysFrom) {
        const qint64 hours = rounded / kHour;
        const QString hourWord = hours == 1 ? TextForLanguage(language, "hour", "hora", "hora")
                                            : TextForLanguage(language, "hours", "horas", "horas");
        text = QStringLiteral("%1 %2").arg(QString::number(hours), hourWord);
    } else {
        text = FormatDuration(rounded, language);
    }
    if (approximate || rounded != seconds)
        return About(text, language);
    return text;
}

QString Builder::EventPath(int i, const QString& key) const
{
    return QStringLiteral("events[%1].%2").arg(QString::number(i), key);
}

QJsonObject Builder::Excursion(int i) const
{
    return Json::Object(EventValue(i, QStringLiteral("excursion")));
}

bool Builder::OutsideRange(int i) const
{
    const QString direction = Json::Text(EventValue(i, QStringLiteral("direction")));
    return direction == QLatin1String("high") || direction == QLatin1String("low");
}

QString Builder::LeadingTag(int i) const
{
    const QJsonObject event = Event(i);
    const QString leading = Json::Text(event.value(QLatin1String("leadingTag")));
    if (!leading.isEmpty())
        return leading;
    const QJsonArray sensors = Json::Array(event.value(QLatin1String("sensors")));
    if (!sensors.isEmpty())
        return Json::Text(Json::Object(sensors.first()).value(QLatin1String("tag")));
    return Text("a signal", "um sinal", "una señal");
}

bool Builder::HasExcursion(int i) const
{
    if (!OutsideRange(i))
        return false;
    const QJsonObject excursion = Excursion(i);
    if (Json::Text(excursion.value(QLatin1String("tag"))) != LeadingTag(i))
        return false;
    if (ParseMs(Json::Text(excursion.value(QLatin1String("firstUtc")))) < 0)
        return false;
    if (Json::Whole(excursion.value(QLatin1String("durationSeconds"))) > 0)
        return true;
    return Json::Whole(excursion.value(QLatin1String("readings"))) >= 1
           && Json::Flag(excursion.value(QLatin1String("untilPeriodEnd")));
}

bool Builder::HasSeveralDepartures(int i) const
{
    if (!HasExcursion(i))
        return false;
    const QJsonObject event = Event(i);
    return Json::Whole(event.value(QLatin1String("departureCount"))) >= 2
           && Json::Array(event.value(QLatin1String("departures"))).size() >= 2
           && ParseMs(Json::Text(event.value(QLatin1String("firstOutsideUtc")))) >= 0
           && Json::Whole(event.value(QLatin1String("outsideSeconds"))) > 0;
}

qint64 Builder::StepSeconds() const
{
    QJsonValue step = Json::Object(analysis_.value(QLatin1String("period"))).value(QLatin1String("stepMs"));
    if (!step.isDouble())
        step = Json::Object(analysis_.value(QLatin1String("resolution"))).value(QLatin1String("recordedStepMs"));
    return step.isDouble() ? Json::Whole(step) / 1000 : 0;
}

QString Builder::Duration(const QString& path)
{
    const QJsonValue value = Resolve(path);
    return Fact(FormatRoundedDuration(Json::Whole(value), StepSeconds(), language_, false), path, value);
}

QString Builder::RunDuration(const QString& path, qint64 gapSeconds)
{
    const QJsonValue value = Resolve(path);
    const QString text = gapSeconds > 0 ? About(FormatDuration(Json::Whole(value), language_), language_)
                                        : FormatRoundedDuration(Json::Whole(value), StepSeconds(), language_, true);
    return Fact(text, path, value);
}

QString Builder::GapNote(const QString& path, bool asSentence)
{
    const QJsonValue value = Resolve(path);
    const qint64 seconds = Json::Whole(value);
    if (seconds <= 0)
        return {};
    const QString duration = Fact(FormatDuration(seconds, language_), path, value);
    if (asSentence) {
        return Text("No readings for %1 of that time.", "Sem leituras durante %1 desse tempo.",
                    "Sin lecturas durante %1 de ese tiempo.")
            .arg(duration);
    }
    return Text(" (no readings for %1 of that time)", " (sem leituras durante %1 desse tempo)",
                " (sin lecturas durante %1 de ese tiempo)")
        .arg(duration);
}

std::pair<QString, QString> Builder::StartAndDuration(int i)
{
    if (HasExcursion(i)) {
        const QJsonObject excursion = Excursion(i);
        const QJsonValue durationValue = excursion.value(QLatin1String("durationSeconds"));
        if (Json::Whole(durationValue) < 1) {
            const QString duration = Fact(Text("a single reading", "uma única leitura", "una sola lectura"),
                                          EventPath(i, QStringLiteral("excursion.durationSeconds")), durationValue);
            return {When(EventPath(i, QStringLiteral("excursion.firstUtc"))), duration};
        }
        const QString start = When(EventPath(i, QStringLiteral("excursion.firstUtc")));
        const QString duration = RunDuration(EventPath(i, QStringLiteral("excursion.durationSeconds")),
                                             Json::Whole(excursion.value(QLatin1String("gapSeconds"))));
        return {start, duration};
    }
    const QString start = When(EventPath(i, QStringLiteral("startUtc")));
    return {start, Duration(EventPath(i, QStringLiteral("durationSeconds")))};
}

QString Builder::SeveralDepartures(int i, bool withName)
{
    const QJsonObject event = Event(i);
    const QString when = When(EventPath(i, QStringLiteral("firstOutsideUtc")));
    const QString count = Count(EventPath(i, QStringLiteral("departureCount")),
                                Json::Whole(event.value(QLatin1String("departureCount"))));
    const QString total = RunDuration(EventPath(i, QStringLiteral("outsideSeconds")),
                                      Json::Whole(event.value(QLatin1String("outsideGapSeconds"))));
    const QString gap = GapNote(EventPath(i, QStringLiteral("outsideGapSeconds")), false);
    const QString verb = Json::Text(event.value(QLatin1String("direction"))) == QLatin1String("low")
                             ? Text("dropped", "caiu", "bajó")
                             : Text("rose", "subiu", "subió");
    const bool ongoing = Json::Flag(event.value(QLatin1String("ongoing")));
    const bool untilEnd = Json::Flag(Excursion(i).value(QLatin1String("untilPeriodEnd")));

    if (withName) {
        const QString body =
            Text("%1 first left its normal range %2; it %3 %4 times, %5 outside in total",
                 "%1 saiu da faixa normal pela primeira vez %2; %3 %4 vezes, %5 fora dela no total",
                 "%1 salió de su rango normal por primera vez %2; %3 %4 veces, %5 fuera de él en total")
                .arg(Name(LeadingTag(i)), when, verb, count, total);
        QString tail;
        if (untilEnd) {
            tail = Text(", and was still outside it at the end of the period.",
                        ", e continuava fora dela no fim do período.", ", y seguía fuera de él al final del período.");
        } else if (!ongoing) {
            tail = Text(", and is back to normal.", ", e já voltou ao normal.", ", y ya volvió a la normalidad.");
        } else {
            tail = Text("; it is back inside it, but the incident was still open at the end of the period.",
                        "; já voltou para dentro dela, mas o incidente continuava aberto no fim do período.",
                        "; ya volvió a él, pero el incidente seguía abierto al final del período.");
        }
        return body + gap + tail;
    }
    const QString body = Text("First left its normal range %1; %2 %3 times, %4 outside in total",
                              "Saiu da faixa normal pela primeira vez %1; %2 %3 vezes, %4 fora dela no total",
                              "Salió de su rango normal por primera vez %1; %2 %3 veces, %4 fuera de él en total")
                             .arg(when, verb, count, total);
    QString tail;
    if (untilEnd) {
        tail = Text(", and still outside at the end of the period.", ", e ainda fora dela no fim do período.",
                    ", y todavía fuera de él al final del período.");
    } else if (!ongoing) {
        tail = QStringLiteral(".");
    } else {
        tail = Text("; the incident was still open at the end of the period.",
                    "; o incidente continuava aberto no fim do período.",
                    "; el incidente seguía abierto al final del período.");
    }
    return body + gap + tail;
}

QString Builder::NameList(QStringList names) const
{
    names.removeDuplicates();
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return names.first();
    if (names.size() <= 3) {
        const QString last = names.takeLast();
        return names.join(QStringLiteral(", ")) + Text(" and ", " e ", " y ") + last;
    }
    return names.mid(0, 3).join(QStringLiteral(", ")) + AndMore(names.size() - 3);
}

}  // namespace AiReport

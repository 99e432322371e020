#include "ai_report_document.h"

#include "builder.h"
#include "json_reading.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace AiReport {

QJsonObject BuildDocument(const QJsonObject& analysis, const Options& options)
{
    Builder builder(analysis, options);
    return builder.Build();
}

QJsonObject Builder::Build()
{
    QJsonObject document;
    document.insert(QLatin1String("format"), 1);
    document.insert(QLatin1String("language"), language_);
    document.insert(QLatin1String("title"), options_.title.isEmpty()
                                                ? Text("AI report", "Relatório de IA", "Informe de IA")
                                                : options_.title);

    const VerdictStyle style = StyleOf(verdict_);
    document.insert(QLatin1String("verdict"), QJsonObject{{QStringLiteral("key"), VerdictKey(verdict_)},
                                                          {QStringLiteral("word"), VerdictWord(verdict_, language_)},
                                                          {QStringLiteral("icon"), style.icon},
                                                          {QStringLiteral("color"), style.color},
                                                          {QStringLiteral("tint"), style.tint}});

    QString periodLabel;
    if (HasPeriod()) {
        const QString from = When(QStringLiteral("period.fromUtc"));
        const QString to = When(QStringLiteral("period.toUtc"));
        const QString zone = QString::fromUtf8(options_.timeZone.isValid() ? options_.timeZone.id() : QByteArray("UTC"));
        periodLabel = Text("Period: %1 to %2 (%3)", "Período: %1 a %2 (%3)", "Período: %1 a %2 (%3)").arg(from, to, zone);
    }
    document.insert(QLatin1String("periodLabel"), periodLabel);

    document.insert(QLatin1String("sentence"), Sentence());
    document.insert(QLatin1String("sentenceSource"), QStringLiteral("template"));
    document.insert(QLatin1String("action"), Action());
    document.insert(QLatin1String("trust"), Trust());
    if (verdict_ != Verdict::NotAnalysed) {
        document.insert(QLatin1String("timeline"), Timeline());
        document.insert(QLatin1String("timelineText"), TimelineText());
    }
    QJsonArray cards;
    for (int i : order_.mid(0, 3))
        cards.append(Card(i));
    document.insert(QLatin1String("cards"), cards);
    document.insert(QLatin1String("comparison"), Comparison());
    document.insert(QLatin1String("spikes"), Spikes());
    document.insert(QLatin1String("detail"), Detail());
    document.insert(QLatin1String("labels"), Labels());

    const QTimeZone zone = options_.timeZone.isValid() ? options_.timeZone : QTimeZone::utc();
    const QDateTime periodEnd = QDateTime::fromMSecsSinceEpoch(PeriodMs().second, zone);
    document.insert(QLatin1String("utcOffsetSeconds"), periodEnd.isValid() ? periodEnd.offsetFromUtc() : 0);

    const QDateTime generated = options_.generatedAt.isValid() ? options_.generatedAt : QDateTime::currentDateTimeUtc();
    document.insert(QLatin1String("footer"), QStringLiteral("Korvane - %1 %2")
                                                 .arg(Text("generated", "gerado em", "generado el"),
                                                      Clock(generated.toMSecsSinceEpoch())));
    document.insert(QLatin1String("signalNames"), QJsonArray::fromStringList(SignalNames()));
    document.insert(QLatin1String("facts"), facts_);
    return document;
}

QString Builder::Action() const
{
    if (verdict_ == Verdict::AllNormal)
        return Text("Nothing to do.", "Nada a fazer.", "Nada que hacer.");
    if (verdict_ == Verdict::NotAnalysed) {
        return Text("Check that the signals are being recorded; the engineering detail below gives the reason.",
                    "Verifique se os sinais estão sendo registrados; o detalhe técnico abaixo informa o motivo.",
                    "Compruebe que las señales se estén registrando; el detalle técnico de abajo indica el motivo.");
    }
    // The subject is the first ongoing event of the report order, else the first one.
    const auto ongoing = std::find_if(order_.cbegin(), order_.cend(), [this](int i) {
        return Json::Flag(EventValue(i, QStringLiteral("ongoing")));
    });
    const bool subjectOngoing = ongoing != order_.cend();
    const int subject = subjectOngoing ? *ongoing : order_.first();
    const QString leading = LeadingTag(subject);
    QStringList names{Name(leading)};
    for (const QJsonValue& entry : Json::Array(EventValue(subject, QStringLiteral("sensors")))) {
        const QJsonObject sensor = Json::Object(entry);
        const QString tag = Json::Text(sensor.value(QLatin1String("tag")));
        const QString direction = Json::Text(sensor.value(QLatin1String("direction")));
        if (tag != leading && (direction == QLatin1String("high") || direction == QLatin1String("low"))
            && sensor.value(QLatin1String("timesBeyondNormal")).isDouble())
            names.append(Name(tag));
    }
    const QString named = NameList(names);
    if (verdict_ == Verdict::KeepWatching) {
        if (baselineVerified_) {
            return Text("No action needed now; have %1 checked if it happens again.",
                        "Nenhuma ação necessária agora; verifique %1 se voltar a acontecer.",
                        "No hace falta actuar ahora; revise %1 si vuelve a ocurrir.")
                .arg(named);
        }
        return Text("Have someone review %1 in the detail below before sending maintenance.",
                    "Peça a alguém para revisar %1 no detalhe abaixo antes de chamar a manutenção.",
                    "Pida a alguien que revise %1 en el detalle de abajo antes de llamar a mantenimiento.")
            .arg(named);
    }
    if (subjectOngoing) {
        return Text("Have maintenance check %1 today.", "Peça à manutenção para verificar %1 hoje.",
                    "Pida a mantenimiento que revise %1 hoy.")
            .arg(named);
    }
    return Text("Have maintenance check %1 this week.", "Peça à manutenção para verificar %1 esta semana.",
                "Pida a mantenimiento que revise %1 esta semana.")
        .arg(named);
}

QString Builder::Spikes()
{
    const QString source =
        analysis_.contains(QLatin1String("notableSpikeCount")) ? QStringLiteral("notableSpikeCount") : QStringLiteral("spikeCount");
    const qint64 count = Json::Whole(analysis_.value(source));
    if (count < 1 || verdict_ == Verdict::NotAnalysed)
        return {};
    const QString countText = Count(source, count);
    if (count == 1) {
        return Text("Also %1 spike (a reading, or a few in a row, that left the signal's normal range); it is not "
                    "counted as an incident.",
                    "Também %1 pico (uma leitura, ou poucas seguidas, que saiu da faixa normal do sinal); não conta como "
                    "incidente.",
                    "También %1 pico (una lectura, o pocas seguidas, que salió del rango normal de la señal); no cuenta "
                    "como incidente.")
            .arg(countText);
    }
    return Text("Also %1 spikes (readings, or a few in a row, that left the signal's normal range); they are not counted "
                "as incidents.",
                "Também %1 picos (leituras, ou poucas seguidas, que saíram da faixa normal do sinal); não contam como "
                "incidentes.",
                "También %1 picos (lecturas, o pocas seguidas, que salieron del rango normal de la señal); no cuentan "
                "como incidentes.")
        .arg(countText);
}

QStringList Builder::SignalNames() const
{
    QStringList tags = Json::Object(analysis_.value(QLatin1String("perTagStats"))).keys();
    const QJsonObject schema = Json::Object(analysis_.value(QLatin1String("schema")));
    for (const QJsonValue& missing : Json::Array(schema.value(QLatin1String("missingTags")))) {
        if (missing.isString())
            tags.append(missing.toString());
    }
    QStringList names;
    for (const QString& tag : tags) {
        names.append(Name(tag));
        names.append(tag);
    }
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names;
}

QJsonObject Builder::Labels() const
{
    return QJsonObject{
        {QStringLiteral("whatHappened"), Text("What happened", "O que aconteceu", "Qué pasó")},
        {QStringLiteral("timeline"), Text("Timeline of the period", "Linha do tempo do período", "Línea de tiempo del período")},
        {QStringLiteral("timelineLegend"),
         Text("Bar = incident (numbered as below), tick = brief spike.",
              "Barra = incidente (numerado como abaixo), marca = pico breve.",
              "Barra = incidente (numerado como abajo), marca = pico breve.")},
        {QStringLiteral("timelineLegendDepartures"),
         Text("Thin line = alarm open, thick bar = signal outside its normal range (numbered as below), tick = brief "
              "spike.",
              "Linha fina = alarme aberto, barra grossa = sinal fora da faixa normal (numerado como abaixo), marca = "
              "pico breve.",
              "Línea fina = alarma abierta, barra gruesa = señal fuera de su rango normal (numerado como abajo), marca = "
              "pico breve.")},
        {QStringLiteral("movedWith"),
         Text("Other signals that moved with it", "Outros sinais que se moveram junto",
              "Otras señales que se movieron con ella")},
        {QStringLiteral("comparison"),
         Text("Compared with the last report", "Comparado com o relatório anterior", "Comparado con el informe anterior")},
        {QStringLiteral("explanations"),
         Text("Possible explanations (written by AI, not confirmed)",
              "Possíveis explicações (escritas por IA, não confirmadas)",
              "Posibles explicaciones (escritas por IA, no confirmadas)")},
        {QStringLiteral("engineering"), Text("Engineering detail", "Detalhe técnico", "Detalle técnico")},
        {QStringLiteral("attached"), Text("Attached: %1.", "Anexos: %1.", "Adjuntos: %1.")},
        {QStringLiteral("normalRange"), Text("normal range", "faixa normal", "rango normal")},
        {QStringLiteral("incident"), Text("alarm open", "alarme aberto", "alarma abierta")},
    };
}

}  // namespace AiReport

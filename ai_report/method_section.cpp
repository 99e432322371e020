#include "builder.h"

#include "json_reading.h"
#include "number_texts.h"
#include "section.h"

namespace AiReport {

// Labelled lines for an engineer; the labels stay English in every language.
QJsonObject Builder::MethodSection() const
{
    const auto line = [](const QString& label, const QString& value, const QString& note) {
        return note.isEmpty() ? QStringLiteral("%1: %2").arg(label, value)
                              : QStringLiteral("%1: %2 (%3)").arg(label, value, note);
    };
    const auto member = [this](const char* key) { return analysis_.value(QLatin1String(key)); };
    const QJsonObject period = Json::Object(member("period"));
    const QJsonObject window = Json::Object(member("trainingWindow"));
    const QJsonObject resolution = Json::Object(member("resolution"));
    const QJsonObject reference = Json::Object(member("reference"));
    const QJsonObject schema = Json::Object(member("schema"));

    QList<QString> lines{
        line(QStringLiteral("Model version"), JsonText(member("modelVersion")), {}),
        line(QStringLiteral("Method"), JsonText(member("method")), {}),
        line(QStringLiteral("Analysis status"), status_, Json::Text(member("statusReason"))),
        line(QStringLiteral("Baseline trust"), JsonText(member("baselineTrust")), Json::Text(member("baselineTrustReason"))),
        line(QStringLiteral("Baseline tier"), JsonText(member("baselineTier")), {}),
        line(QStringLiteral("Baseline history"),
             QStringLiteral("%1 - %2").arg(FullClock(Json::Text(period.value(QLatin1String("baselineFromUtc")))),
                                           FullClock(Json::Text(period.value(QLatin1String("baselineToUtc"))))),
             {}),
        line(QStringLiteral("Trained through"), FullClock(Json::Text(member("trainedThroughUtc"))), {}),
        line(QStringLiteral("Scored from"), FullClock(Json::Text(member("scoredFromUtc"))), {}),
        line(QStringLiteral("Training mode"), JsonText(window.value(QLatin1String("mode"))), {}),
        line(QStringLiteral("Quarantined samples"), JsonText(window.value(QLatin1String("quarantinedSamples"))), {}),
        line(QStringLiteral("Implausible samples"), JsonText(window.value(QLatin1String("implausibleSamples"))), {}),
        line(QStringLiteral("Grid step (ms)"), JsonText(resolution.value(QLatin1String("stepMs"))),
             QStringLiteral("recorded %1 ms, reduced: %2")
                 .arg(JsonText(resolution.value(QLatin1String("recordedStepMs"))),
                      JsonText(resolution.value(QLatin1String("reduced"))))),
        line(QStringLiteral("Reference"), JsonText(reference.value(QLatin1String("state"))),
             QStringLiteral("%1; shifted share %2")
                 .arg(Json::Text(reference.value(QLatin1String("reason"))),
                      JsonText(reference.value(QLatin1String("shiftedShare"))))),
        line(QStringLiteral("Samples analysed"), JsonText(member("sampleCount")), {}),
        line(QStringLiteral("Records flagged"), JsonText(member("anomalyCount")), {}),
        line(QStringLiteral("Spikes"), JsonText(member("spikeCount")), {}),
    };
    const QJsonValue missing = schema.value(QLatin1String("missingTags"));
    const QJsonValue unknown = schema.value(QLatin1String("unknownTags"));
    if (!Json::Array(missing).isEmpty() || !Json::Array(unknown).isEmpty()) {
        lines.append(line(QStringLiteral("Tags missing from the data"), JsonText(missing), {}));
        lines.append(line(QStringLiteral("Tags the model does not cover"), JsonText(unknown), {}));
    }
    return Section(Text("How this result was produced", "Como este resultado foi obtido", "Cómo se obtuvo este resultado"),
                   lines, {}, {});
}

}  // namespace AiReport

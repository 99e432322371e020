#include "ai_report_document.h"

#include "json_reading.h"
#include "llm_numbers.h"
#include "report_language.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace AiReport {

namespace {

constexpr qsizetype kMaxExplanationLength = 600;

const QRegularExpression& RecommendationPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            "\\b(should|must|ought to|needs? to|has to|have to|had better|recommend\\w*|advis\\w*|suggest\\w*|consider|"
            "please|make sure|be sure|ensure|deve(?:m|ria|riam)?|precisa(?:m)?|é necessário|é preciso|recomend\\w*|"
            "sugir\\w*|sugest\\w*|certifique|assegure|convém|debe(?:n|ría|rían)?|debería(?:n)?|necesita(?:n)?|"
            "es necesario|hay que|sugier\\w*|sugerenc\\w*|asegúrese|conviene)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& ImperativePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            "(?:^|[.!?;:]\\s+)(?:also |then |and )?(check|inspect|verify|replace|review|investigate|calibrate|test|"
            "clean|monitor|contact|call|schedule|repair|adjust|examine|look at|look for|confirm|perform|run|measure|"
            "tighten|service|maintain|restart|reset|swap|tune|follow up|verifique|inspecione|substitua|revise|"
            "investigue|calibre|teste|limpe|monitore|contate|ligue|repare|ajuste|examine|confirme|execute|me[çc]a|"
            "reinicie|verifica|inspeccione|reemplace|investigue|calibre|pruebe|limpie|monitoree|contacte|llame|repare|"
            "ajuste|examine|confirme|ejecute|mida|reinicie)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& MarkerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("POSSIBLE_EXPLANATIONS\\s*:\\s*(.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

const QRegularExpression& TimeWordPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\b(monday|tuesday|wednesday|thursday|friday|saturday|sunday|weekend|january|february|march|"
                       "april|june|july|august|september|october|november|december|morning|afternoon|evening|night|"
                       "overnight|midnight|noon|yesterday|today|segunda|terça|quarta|quinta|sexta|sábado|domingo|manhã|"
                       "noite|madrugada|ontem|hoje|lunes|martes|miércoles|jueves|viernes|sábado|mañana|noche|ayer|hoy)"
                       "\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& SignalLikePattern()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z][A-Za-z0-9]*(?:[_.][A-Za-z0-9]+)+"));
    return pattern;
}

// The first text that group of pattern captures in text and context does not
// contain, or an empty string.
QString FirstMatchNotIn(const QRegularExpression& pattern, int group, const QString& text, const QString& context,
                        Qt::CaseSensitivity sensitivity)
{
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QString found = matches.next().captured(group);
        if (!context.contains(found, sensitivity))
            return found;
    }
    return {};
}

void CopyIfPresent(const QJsonObject& from, const char* fromKey, QJsonObject& to, const char* toKey)
{
    if (from.contains(QLatin1String(fromKey)))
        to.insert(QLatin1String(toKey), from.value(QLatin1String(fromKey)));
}

}  // namespace

QJsonObject LlmContext(const QJsonObject& document)
{
    QJsonObject context;
    CopyIfPresent(document, "language", context, "language");
    CopyIfPresent(document, "signalNames", context, "signals");
    const QJsonObject verdict = Json::Object(document.value(QLatin1String("verdict")));
    CopyIfPresent(verdict, "word", context, "verdict");
    CopyIfPresent(document, "sentence", context, "templateSummary");
    CopyIfPresent(document, "action", context, "action");
    CopyIfPresent(document, "trust", context, "trust");
    CopyIfPresent(document, "periodLabel", context, "period");
    CopyIfPresent(document, "comparison", context, "comparison");
    CopyIfPresent(document, "spikes", context, "spikes");

    QJsonArray incidents;
    for (const QJsonValue& entry : Json::Array(document.value(QLatin1String("cards")))) {
        const QJsonObject card = Json::Object(entry);
        QJsonObject incident;
        CopyIfPresent(card, "title", incident, "signal");
        CopyIfPresent(card, "unit", incident, "unit");
        CopyIfPresent(card, "lines", incident, "facts");
        QJsonArray movedWith;
        for (const QJsonValue& other : Json::Array(card.value(QLatin1String("others")))) {
            movedWith.append(QStringLiteral("%1 %2").arg(Json::Text(other[QLatin1String("name")]),
                                                         Json::Text(other[QLatin1String("label")])));
        }
        incident.insert(QLatin1String("movedWith"), movedWith);
        incidents.append(incident);
    }
    context.insert(QLatin1String("incidents"), incidents);
    return context;
}

QString InstructionIn(const QString& text)
{
    const QRegularExpressionMatch recommendation = RecommendationPattern().match(text);
    if (recommendation.hasMatch())
        return recommendation.captured(0);
    const QRegularExpressionMatch imperative = ImperativePattern().match(text);
    if (imperative.hasMatch())
        return imperative.captured(1);
    return {};
}

bool ApplyLlmWording(QJsonObject& document, const QString& answer, QString& reason)
{
    reason.clear();
    QString cleaned = answer;
    cleaned.remove(QStringLiteral("**")).remove(QLatin1Char('`'));
    const QRegularExpressionMatch marker = MarkerPattern().match(cleaned);
    if (!marker.hasMatch()) {
        reason = QStringLiteral("the answer has no POSSIBLE_EXPLANATIONS line");
        return false;
    }
    const QString explanation = marker.captured(1).simplified();
    if (explanation.isEmpty()) {
        reason = QStringLiteral("the possible explanations are empty");
        return false;
    }
    if (explanation.size() > kMaxExplanationLength) {
        reason = QStringLiteral("the possible explanations are longer than a short paragraph");
        return false;
    }
    const QString instruction = InstructionIn(explanation);
    if (!instruction.isEmpty()) {
        reason = QStringLiteral("the possible explanations contain an instruction or recommendation (\"%1\"): they list "
                                "possible causes only")
                     .arg(instruction);
        return false;
    }
    const QString context = QString::fromUtf8(QJsonDocument(LlmContext(document)).toJson(QJsonDocument::Compact));
    // Both texts are read as the report's language writes numbers, so a
    // grouping separator never passes for a decimal mark.
    const QLocale locale = LocaleForLanguage(document.value(QLatin1String("language")).toString());
    const QSet<QString> known = NumbersIn(context, locale);
    for (const QString& number : NumbersIn(explanation, locale)) {
        if (!known.contains(number)) {
            reason = QStringLiteral("the answer contains the number %1, which is not in the report").arg(number);
            return false;
        }
    }
    const QString time = FirstMatchNotIn(TimeWordPattern(), 1, explanation, context, Qt::CaseInsensitive);
    if (!time.isEmpty()) {
        reason = QStringLiteral("the answer mentions a time (%1) that is not in the report").arg(time);
        return false;
    }
    const QString name = FirstMatchNotIn(SignalLikePattern(), 0, explanation, context, Qt::CaseSensitive);
    if (!name.isEmpty()) {
        reason = QStringLiteral("the answer names the signal %1, which is not in the report").arg(name);
        return false;
    }
    document.insert(QLatin1String("explanations"), explanation);
    return true;
}

}  // namespace AiReport

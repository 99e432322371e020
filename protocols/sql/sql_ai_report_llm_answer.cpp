// The answer text out of whatever shape a language-model API replies in,
// and the clean-up of an executive alert for a plain-text e-mail.
#include "sql_ai_report_runner.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString kNoText = QStringLiteral("Could not extract report text from AI API response JSON.");

QString JoinTexts(const QStringList& texts)
{
    QStringList kept;
    for (const QString& text : texts) {
        if (!text.isEmpty())
            kept << text;
    }
    return kept.join(QLatin1Char('\n')).trimmed();
}

}  // namespace

QString SqlAiReportRunner::ExtractTextFromJsonValue(const QJsonValue& value) const
{
    if (value.isString())
        return value.toString().trimmed();
    if (value.isArray()) {
        QStringList texts;
        for (const QJsonValue& element : value.toArray())
            texts << ExtractTextFromJsonValue(element);
        return JoinTexts(texts);
    }
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    static const QStringList preferred{"text",   "output_text", "content", "choices",  "output",
                                       "report", "message",     "result",  "response", "summary"};
    for (const QString& key : preferred) {
        if (object.contains(key)) {
            const QString text = ExtractTextFromJsonValue(object.value(key));
            if (!text.isEmpty())
                return text;
        }
    }
    static const QSet<QString> ignored{"id",    "object", "model", "created", "usage",   "index",
                                       "finish_reason", "role", "type", "status", "logprobs"};
    QStringList texts;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!ignored.contains(it.key().toLower()))
            texts << ExtractTextFromJsonValue(it.value());
    }
    return JoinTexts(texts);
}

bool SqlAiReportRunner::ExtractReportFromApiResponse(const QByteArray& body, QString& answer, QString& error) const
{
    answer.clear();
    error.clear();
    const QString trimmed = QString::fromUtf8(body).trimmed();
    if (trimmed.isEmpty()) {
        error = QStringLiteral("AI API response body is empty.");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // A bare JSON scalar is valid JSON, but has no answer in it.
        if (QJsonDocument::fromJson("[" + body + "]").array().size() == 1) {
            error = kNoText;
            return false;
        }
        answer = trimmed;
        return true;
    }
    if (parsed.isArray()) {
        answer = ExtractTextFromJsonValue(parsed.array());
        if (answer.isEmpty())
            error = kNoText;
        return !answer.isEmpty();
    }
    const QJsonObject object = parsed.object();
    static const QStringList keys{"report",     "output_text", "content", "result", "message",
                                  "response",   "candidates",  "choices", "output", "data"};
    for (const QString& key : keys) {
        answer = ExtractTextFromJsonValue(object.value(key));
        if (!answer.isEmpty())
            return true;
    }
    const QString apiError = ExtractTextFromJsonValue(object.value(QLatin1String("error")));
    error = apiError.isEmpty() ? kNoText : QStringLiteral("AI API returned an error payload: %1").arg(apiError);
    return false;
}

QString SqlAiReportRunner::SanitizeExecutiveAlert(const QString& text)
{
    QString cleaned = text;
    cleaned.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cleaned.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    cleaned.remove(QStringLiteral("```"));
    cleaned.remove(QStringLiteral("**"));
    cleaned.remove(QLatin1Char('`'));
    cleaned.replace(QLatin1Char('|'), QLatin1Char(' '));
    QStringList lines = cleaned.split(QLatin1Char('\n'));
    static const QRegularExpression leadingHashes(QStringLiteral("^#+"));
    for (QString& line : lines) {
        if (line.trimmed().startsWith(QLatin1Char('#')))
            line = line.trimmed().remove(leadingHashes).trimmed();
        if (line.trimmed().startsWith(QStringLiteral("* ")))
            line.remove(line.indexOf(QStringLiteral("* ")), 2);
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

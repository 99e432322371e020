// The language-model step of a report cycle: the prompt, the request form
// chosen from the URL, and a blocking wait for the answer.
#include "sql_ai_report_llm_prompts.h"
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"
#include "sql_ai_report_url_text.h"

#include "report_language.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

using namespace SqlAiReportSettings;

namespace {

constexpr int kRequestLimitMs = 60000;
constexpr int kCancelCheckMs = 250;
// Far above any report a model writes; a peer that never stops sending
// must not take the worker's memory.
constexpr qint64 kMaxResponseBytes = 16 * 1024 * 1024;
const QString kGeminiHost = QStringLiteral("generativelanguage.googleapis.com");
const QString kDefaultModel = QStringLiteral("gpt-4o-mini");

enum class RequestForm { Gemini, Responses, Chat, Generic };

RequestForm ChooseForm(const QString& url)
{
    const QString lower = url.toLower();
    if (lower.contains(kGeminiHost) || lower.contains(QStringLiteral(":generatecontent")))
        return RequestForm::Gemini;
    if (lower.contains(QStringLiteral("/responses")))
        return RequestForm::Responses;
    if (lower.contains(QStringLiteral("openai")) || lower.contains(QStringLiteral("/chat/completions")))
        return RequestForm::Chat;
    return RequestForm::Generic;
}

// An object or array as such, any other valid JSON as nothing, and text
// that is no JSON as a string.
QJsonValue ContextValue(const QString& text, bool keep_other_json)
{
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error == QJsonParseError::NoError) {
        if (parsed.isObject())
            return parsed.object();
        if (parsed.isArray())
            return parsed.array();
    }
    // Qt reads only objects and arrays as documents: a bare scalar fails to
    // parse but is valid JSON all the same.
    const bool validScalar =
        parseError.error != QJsonParseError::NoError &&
        QJsonDocument::fromJson("[" + text.toUtf8() + "]").array().size() == 1;
    if (validScalar && !keep_other_json)
        return QJsonValue(QJsonValue::Undefined);
    return text;
}

QJsonObject JsonObjectOrEmpty(const QString& text)
{
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    return parseError.error == QJsonParseError::NoError && parsed.isObject() ? parsed.object() : QJsonObject();
}

QString NowText()
{
    return UtcText(QDateTime::currentDateTimeUtc());
}

}  // namespace

QString SqlAiReportRunner::BuildLlmPrompt(const QString& context, const QString& tag_metadata,
                                          bool analysis_mode) const
{
    const QMap<QString, QVariant> settings = protocolData.customData;
    const QString reportName = settings.value(kActiveName).toString().trimmed();
    const QString extra = settings.value(kPromptExtra).toString().trimmed();
    const QString language =
        AiReport::NormalizeReportLanguage(settings.value(kLanguage, QStringLiteral("English")).toString());

    QString prompt = SqlAiReportPrompts::kExecutiveAlertPrompt;
    QJsonObject data{{QStringLiteral("protocol"), protocolData.name},
                     {QStringLiteral("generatedAtUtc"), NowText()},
                     {QStringLiteral("reportLanguage"), language},
                     {QStringLiteral("outputLanguage"), language},
                     {QStringLiteral("languageInstruction"), QStringLiteral("Write both report sections in %1.").arg(language)},
                     {QStringLiteral("isolationForestEnabled"), analysis_mode},
                     {QStringLiteral("contextMode"),
                      analysis_mode ? QStringLiteral("isolation_analysis") : QStringLiteral("raw_dataset")},
                     {QStringLiteral("context"), ContextValue(context, true)},
                     {QStringLiteral("tagMetadata"), ContextValue(tag_metadata, true)}};
    if (!reportName.isEmpty())
        data.insert(QStringLiteral("reportName"), reportName);
    const QJsonObject analysis = analysis_mode ? JsonObjectOrEmpty(context) : QJsonObject();
    if (!analysis.isEmpty()) {
        data.remove(QStringLiteral("context"));
        data.insert(QStringLiteral("languageInstruction"), QStringLiteral("Write in %1.").arg(language));
        data.insert(QStringLiteral("report"), AiReport::LlmContext(AiReport::BuildDocument(analysis, ReportOptions())));
        prompt = SqlAiReportPrompts::kPossibleExplanationsPrompt;
    }
    prompt.replace(SqlAiReportPrompts::kDataPlaceholder, QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Indented)));
    if (!extra.isEmpty())
        prompt += QStringLiteral("\n\nADDITIONAL USER INSTRUCTIONS:\n") + extra;
    return prompt;
}

bool SqlAiReportRunner::RequestLlmReport(const QString& context, const QString& tag_metadata, bool analysis_mode,
                                         QString& answer, QString& raw_response, QString& error) const
{
    answer.clear();
    raw_response.clear();
    error.clear();
    const QMap<QString, QVariant> settings = protocolData.customData;
    const QString urlText = settings.value(kApiUrl).toString().trimmed();
    const QString key = settings.value(kApiKey).toString().trimmed();
    const bool customModel = settings.value(kApiUseCustomModel).toBool();
    const QString modelName = settings.value(kApiModelName).toString().trimmed();
    const bool customApplies = customModel && !modelName.isEmpty();
    const QString model = customApplies ? modelName : kDefaultModel;

    // Keys often travel in the query; the log shows the URL without them.
    const QString shownUrl = SqlAiReportUrlText::Masked(urlText);
    LogStep(QStringLiteral("Preparing LLM request to '%1'.").arg(shownUrl));
    if (urlText.isEmpty()) {
        error = QStringLiteral("AI API URL is empty.");
        return false;
    }
    const QUrl url(urlText, QUrl::TolerantMode);
    if (!url.isValid()) {
        error = QStringLiteral("AI API URL is invalid: %1").arg(shownUrl);
        return false;
    }

    const QString prompt = BuildLlmPrompt(context, tag_metadata, analysis_mode);
    const RequestForm form = ChooseForm(urlText);
    QJsonObject body;
    switch (form) {
    case RequestForm::Gemini:
        body = {{QStringLiteral("contents"),
                 QJsonArray{QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), prompt}}}}}}}};
        break;
    case RequestForm::Responses:
        body = {{QStringLiteral("model"), model}, {QStringLiteral("input"), prompt}};
        break;
    case RequestForm::Chat:
        body = {{QStringLiteral("model"), model},
                {QStringLiteral("messages"),
                 QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                        {QStringLiteral("content"), SqlAiReportPrompts::kChatSystemMessage}},
                            QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                        {QStringLiteral("content"), prompt}}}}};
        break;
    case RequestForm::Generic:
        body = {{QStringLiteral("protocol"), protocolData.name},
                {QStringLiteral("generatedAtUtc"), NowText()},
                {QStringLiteral("prompt"), prompt},
                {QStringLiteral("contextMode"),
                 analysis_mode ? QStringLiteral("isolation_analysis") : QStringLiteral("raw_dataset")}};
        if (customApplies)
            body.insert(QStringLiteral("model"), modelName);
        for (const auto& [name, text] : {std::pair{QStringLiteral("context"), context},
                                         std::pair{QStringLiteral("tagMetadata"), tag_metadata}}) {
            const QJsonValue value = ContextValue(text, false);
            if (!value.isUndefined())
                body.insert(name, value);
        }
        break;
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Redirects carry every header: the key goes to the configured origin only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (!key.isEmpty() && form == RequestForm::Gemini) {
        request.setRawHeader("X-goog-api-key", key.toUtf8());
        LogStep(QStringLiteral("Using Gemini API key header: X-goog-api-key."));
    } else if (!key.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        request.setRawHeader("x-api-key", key.toUtf8());
    }

    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QTimer cancelCheck;
    bool oversized = false;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&cancelCheck, &QTimer::timeout, &loop, [&] {
        if (IsCancelled())
            loop.quit();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        if (reply->bytesAvailable() > kMaxResponseBytes) {
            oversized = true;
            loop.quit();
        }
    });
    limit.start(kRequestLimitMs);
    cancelCheck.start(kCancelCheckMs);
    if (!reply->isFinished())
        loop.exec();

    if (oversized) {
        reply->abort();
        error = QStringLiteral("AI API response exceeds %1 bytes.").arg(kMaxResponseBytes);
        return false;
    }
    if (!reply->isFinished()) {
        reply->abort();
        error = QStringLiteral("Timed out waiting for AI API response after %1 ms.").arg(kRequestLimitMs);
        return false;
    }
    const QByteArray received = reply->readAll();
    raw_response = QString::fromUtf8(received).trimmed();
    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt's error texts quote the URL, query and all.
        QString description = reply->errorString();
        for (const QUrl& quoted : {reply->url(), url})
            description.replace(quoted.toString(), SqlAiReportUrlText::Masked(quoted.toString()));
        error = QStringLiteral("AI API request failed (%1): %2. Body: %3")
                    .arg(status >= 1 ? QString::number(status) : QStringLiteral("unknown"), description, raw_response);
        return false;
    }
    return ExtractReportFromApiResponse(received, answer, error);
}

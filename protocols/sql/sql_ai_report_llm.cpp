// The language-model step of a report cycle: the prompt, the request form
// chosen from the URL, and a blocking wait for the answer.
#include "sql_ai_report_llm_prompts.h"
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"
#include "sql_ai_report_url_text.h"

#include "report_language.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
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

// Qt's own redirect handling now and then fails a repeated POST on a busy
// machine (an unknown network error after the final answer arrived), so
// redirects are followed by hand. They carry the key: same origin only.
constexpr int kMaxRedirects = 5;

struct Redirect {
    int status = 0;
    QUrl target;
};

Redirect RedirectOf(QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply.rawHeader("Location");
    if (status < 300 || status > 399 || status == 304 || location.isEmpty())
        return {};
    return {status, reply.url().resolved(QUrl::fromEncoded(location))};
}

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

enum class ReplyWait { Finished, Unfinished, Oversized };

// Waits for the reply within the time left, watching for cancellation and
// for a peer that never stops sending.
template <typename Cancelled>
ReplyWait AwaitReply(QNetworkReply& reply, qint64 remaining_ms, Cancelled cancelled)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QTimer cancelCheck;
    bool oversized = false;
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&cancelCheck, &QTimer::timeout, &loop, [&] {
        if (cancelled())
            loop.quit();
    });
    QObject::connect(&reply, &QNetworkReply::readyRead, &loop, [&] {
        if (reply.bytesAvailable() > kMaxResponseBytes) {
            oversized = true;
            loop.quit();
        }
    });
    limit.start(int(std::max<qint64>(remaining_ms, 0)));
    cancelCheck.start(kCancelCheckMs);
    if (!reply.isFinished() && remaining_ms > 0)
        loop.exec();
    if (oversized)
        return ReplyWait::Oversized;
    return reply.isFinished() ? ReplyWait::Finished : ReplyWait::Unfinished;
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!key.isEmpty() && form == RequestForm::Gemini) {
        request.setRawHeader("X-goog-api-key", key.toUtf8());
        LogStep(QStringLiteral("Using Gemini API key header: X-goog-api-key."));
    } else if (!key.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        request.setRawHeader("x-api-key", key.toUtf8());
    }

    QNetworkAccessManager manager;
    QElapsedTimer elapsed;
    elapsed.start();
    QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray method = QByteArrayLiteral("POST");
    std::unique_ptr<QNetworkReply> reply;
    for (int redirects = 0;; ++redirects) {
        reply.reset(manager.sendCustomRequest(request, method, payload));
        const ReplyWait waited = AwaitReply(*reply, kRequestLimitMs - elapsed.elapsed(), [this] { return IsCancelled(); });
        if (waited == ReplyWait::Oversized) {
            reply->abort();
            error = QStringLiteral("AI API response exceeds %1 bytes.").arg(kMaxResponseBytes);
            return false;
        }
        if (waited == ReplyWait::Unfinished) {
            reply->abort();
            error = QStringLiteral("Timed out waiting for AI API response after %1 ms.").arg(kRequestLimitMs);
            return false;
        }
        const Redirect next = RedirectOf(*reply);
        if (!next.target.isValid())
            break;
        if (!SameOrigin(next.target, request.url()) || redirects == kMaxRedirects) {
            raw_response = QString::fromUtf8(reply->readAll()).trimmed();
            error = QStringLiteral("AI API request failed (%1): Redirect to %2 not followed. Body: %3")
                        .arg(QString::number(next.status), SqlAiReportUrlText::Masked(next.target.toString()),
                             raw_response);
            return false;
        }
        // Browsers and Qt alike turn a moved POST into a GET; only 307 and
        // 308 repeat the request as it was.
        if (next.status != 307 && next.status != 308) {
            method = QByteArrayLiteral("GET");
            payload.clear();
        }
        request.setUrl(next.target);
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

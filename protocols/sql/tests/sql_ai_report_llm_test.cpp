// The language-model request against the recording HTTP stub: request
// forms, headers, prompts, answers, errors and redirects.
#include "account_stub.h"  // the recording HTTP stub on loopback
#include "runner_log.h"
#include "sql_ai_report_runner.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSslConfiguration>

#include <gtest/gtest.h>

namespace {

using Settings = QMap<QString, QVariant>;

const QString kContext = QStringLiteral("{\"rows\": [1, 2]}");
const QString kTags = QStringLiteral("{\"Pump1\":{\"unit\":\"bar\"}}");

QString ReadText(const QString& name)
{
    QFile file(QStringLiteral(KV_SQL_TEST_SOURCE_DIR "/llm_prompts/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The JSON as Python writes it with four-blank indent and sorted keys. The
// one known difference, empty arrays and objects, is Qt's own form:
// "[", a line break, the indent and "]".
QString PythonIndented(const QString& json)
{
    QProcess python;
    python.start("/usr/bin/python3", {"-c", "import json,sys; d=json.loads(sys.stdin.read()); "
                                            "sys.stdout.write(json.dumps(d, indent=4, sort_keys=True, "
                                            "ensure_ascii=False) + '\\n')"});
    python.write(json.toUtf8());
    python.closeWriteChannel();
    python.waitForFinished(10000);
    QString text = QString::fromUtf8(python.readAllStandardOutput());
    static const QRegularExpression empty(QStringLiteral("^( *)(.*)(\\[\\]|\\{\\})(,?)$"),
                                          QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator it = empty.globalMatch(text);
    QString out;
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last) + m.captured(1) + m.captured(2) + m.captured(3).left(1) + "\n" +
               m.captured(1) + m.captured(3).right(1) + m.captured(4);
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}

class LlmRequest : public testing::Test {
protected:
    void SetUp() override
    {
        log = RunnerLog::Install();
        runner = std::make_unique<SqlAiReportRunner>(QStringLiteral("llm"), nullptr, nullptr);
    }

    void Configure(const Settings& settings)
    {
        ProtocolData data;
        data.name = QStringLiteral("Line 1");
        data.customData = settings;
        runner->UpdateData(data);
    }

    bool Request(const Settings& settings, bool analysis_mode = false, const QString& context = kContext)
    {
        Configure(settings);
        return runner->RequestLlmReport(context, kTags, analysis_mode, answer, raw, error);
    }

    std::shared_ptr<RunnerLog> log;
    std::unique_ptr<SqlAiReportRunner> runner;
    QString answer;
    QString raw;
    QString error;
};

TEST_F(LlmRequest, FormAndHeadersFollowTheUrl)
{
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({}, nullptr));
    struct Case {
        const char* name;
        QString path;
        QString key;
        Settings extra;
        QStringList bodyKeys;
        QString model;
        bool gemini;
    };
    const QList<Case> cases{
        {"gemini path, no key", "/v1beta/models/m:GenerateContent", "", {}, {"contents"}, {}, true},
        {"gemini host name", "/generativelanguage.googleapis.com/m", "k1", {}, {"contents"}, {}, true},
        {"responses before openai", "/openai/v1/responses", "k2", {}, {"input", "model"}, "gpt-4o-mini", false},
        {"chat, custom model", "/v1/chat/completions", "k3", {{"AiApiUseCustomModel", true}, {"AiApiModelName", " m7 "}},
         {"messages", "model"}, "m7", false},
        {"chat, custom switch without name", "/openai/chat", "k4", {{"AiApiUseCustomModel", true}},
         {"messages", "model"}, "gpt-4o-mini", false},
        {"generic, custom switch without name", "/report", "k5", {{"AiApiUseCustomModel", true}},
         {"context", "contextMode", "generatedAtUtc", "prompt", "protocol", "tagMetadata"}, {}, false},
        {"generic, custom model", "/report", "", {{"AiApiUseCustomModel", true}, {"AiApiModelName", "m8"}},
         {"context", "contextMode", "generatedAtUtc", "model", "prompt", "protocol", "tagMetadata"}, "m8", false},
    };
    for (const Case& c : cases) {
        Settings settings = c.extra;
        settings.insert("AiApiUrl", " " + stub.BaseUrl() + c.path + " ");
        settings.insert("AiApiKey", c.key.isEmpty() ? QString() : " " + c.key + " ");
        log->Clear();
        const qsizetype before = stub.Requests().size();
        Request(settings);
        ASSERT_EQ(stub.Requests().size(), before + 1) << c.name;
        const QJsonObject request = stub.Requests().last();
        const QJsonObject headers = request.value("headers").toObject();
        const QJsonObject body = QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object();
        EXPECT_EQ(body.keys(), c.bodyKeys) << c.name;
        EXPECT_EQ(body.value("model").toString(), c.model) << c.name;
        EXPECT_EQ(headers.value("content-type"), "application/json") << c.name;
        const bool keyed = !c.key.isEmpty();
        EXPECT_EQ(headers.value("x-goog-api-key").toString(), keyed && c.gemini ? c.key : QString()) << c.name;
        EXPECT_EQ(headers.value("authorization").toString(), keyed && !c.gemini ? "Bearer " + c.key : QString())
            << c.name;
        EXPECT_EQ(headers.value("x-api-key").toString(), keyed && !c.gemini ? c.key : QString()) << c.name;
        EXPECT_EQ(log->Steps().contains("Using Gemini API key header: X-goog-api-key."), keyed && c.gemini) << c.name;
        if (c.gemini) {
            EXPECT_FALSE(body.value("contents")[0]["parts"][0]["text"].toString().isEmpty());
        } else if (body.contains("messages")) {
            EXPECT_EQ(body.value("messages")[0]["content"].toString(),
                      "You are an industrial reliability analyst producing cautious anomaly reports for SQL telemetry. "
                      "Never state a root cause as confirmed.");
            EXPECT_EQ(body.value("messages")[1]["role"].toString(), "user");
        } else if (body.contains("contextMode")) {
            EXPECT_EQ(body.value("context").toObject(), QJsonDocument::fromJson(kContext.toUtf8()).object());
            EXPECT_EQ(body.value("tagMetadata").toObject(), QJsonDocument::fromJson(kTags.toUtf8()).object());
            EXPECT_EQ(body.value("contextMode"), "raw_dataset");
        }
    }
}

TEST_F(LlmRequest, PromptsAreTheFixedTextsWithSortedIndentedData)
{
    Configure({{"AiReportLanguage", " German "}, {"AiReportActiveName", " Night "}, {"AiReportPromptExtra", " Be brief. "}});
    const QString alert = ReadText("executive_alert.txt");
    ASSERT_TRUE(alert.endsWith("INPUT DATA:\n{{DATA_JSON}}"));
    const QString prompt = runner->BuildLlmPrompt(kContext, kTags, false);
    const QString head = alert.chopped(QStringLiteral("{{DATA_JSON}}").size());
    ASSERT_TRUE(prompt.startsWith(head));
    const QString tail = QStringLiteral("\n\nADDITIONAL USER INSTRUCTIONS:\nBe brief.");
    ASSERT_TRUE(prompt.endsWith(tail));
    const QString data = prompt.mid(head.size(), prompt.size() - head.size() - tail.size());
    EXPECT_EQ(data, PythonIndented(data));
    const QJsonObject object = QJsonDocument::fromJson(data.toUtf8()).object();
    EXPECT_EQ(object.value("reportLanguage"), "German");
    EXPECT_EQ(object.value("outputLanguage"), "German");
    EXPECT_EQ(object.value("languageInstruction"), "Write both report sections in German.");
    EXPECT_EQ(object.value("reportName"), "Night");
    EXPECT_EQ(object.value("protocol"), "Line 1");
    EXPECT_EQ(object.value("contextMode"), "raw_dataset");
    EXPECT_EQ(object.value("isolationForestEnabled"), false);
    EXPECT_TRUE(object.value("context").isObject());
    EXPECT_TRUE(object.value("tagMetadata").isObject());
    EXPECT_TRUE(QDateTime::fromString(object.value("generatedAtUtc").toString(), Qt::ISODateWithMs).isValid());

    // Analysis mode: an empty object and text that is no JSON keep the alert prompt.
    for (const QString& context : {QStringLiteral("{}"), QStringLiteral("not json")}) {
        const QString other = runner->BuildLlmPrompt(context, kTags, true);
        EXPECT_TRUE(other.startsWith(head));
        const QJsonObject otherData =
            QJsonDocument::fromJson(other.mid(head.size(), other.size() - head.size() - tail.size()).toUtf8()).object();
        EXPECT_EQ(otherData.value("contextMode"), "isolation_analysis");
        EXPECT_EQ(otherData.value("context").toVariant(), QJsonDocument::fromJson(context.toUtf8()).isObject()
                                                              ? QVariant(QVariantMap())
                                                              : QVariant(context));
    }

    // Explanation mode: the other prompt, the report instead of the context.
    const QString explanations = ReadText("possible_explanations.txt");
    const QString explainHead = explanations.chopped(QStringLiteral("{{DATA_JSON}}").size());
    const QString explain = runner->BuildLlmPrompt(
        "{\"analysisStatus\": \"ok\", \"samplesAnalyzed\": 100, \"anomalies\": []}", "not json", true);
    ASSERT_TRUE(explain.startsWith(explainHead));
    const QString explainData = explain.mid(explainHead.size(), explain.size() - explainHead.size() - tail.size());
    EXPECT_EQ(explainData.toStdString(), PythonIndented(explainData).toStdString());
    const QJsonObject explainObject = QJsonDocument::fromJson(explainData.toUtf8()).object();
    EXPECT_FALSE(explainObject.contains("context"));
    EXPECT_TRUE(explainObject.value("report").isObject());
    EXPECT_EQ(explainObject.value("tagMetadata"), "not json");
    EXPECT_EQ(explainObject.value("languageInstruction"), "Write in German.");
}

TEST_F(LlmRequest, AnswersAndErrorsFromEachReplyShape)
{
    struct Case {
        const char* name;
        const char* reply;  // the stub's answer as JSON
        bool ok;
        QString answer;
        QString error;
    };
    const QList<Case> cases{
        {"gemini",
         R"({"json": {"candidates": [{"content": {"role": "model", "parts": [{"text": " A "}, {"text": "B"}]}}]}})",
         true, "A\nB", {}},
        {"chat",
         R"({"json": {"id": "x", "choices": [{"index": 0, "message": {"role": "assistant", "content": "One"}},
                                             {"index": 1, "message": {"role": "assistant", "content": "Two"}}]}})",
         true, "One\nTwo", {}},
        {"responses, reasoning element skipped",
         R"({"json": {"output": [{"type": "reasoning", "summary": []},
                                 {"type": "message", "content": [{"type": "output_text", "text": "Answer"}]}]}})",
         true, "Answer", {}},
        {"plain text", R"({"text": "  POSSIBLE_EXPLANATIONS: maybe.  \n"})", true, "POSSIBLE_EXPLANATIONS: maybe.", {}},
        {"error payload", R"({"json": {"error": {"message": "quota exceeded"}}})", false, {},
         "AI API returned an error payload: quota exceeded"},
        {"nothing usable", R"({"json": {"id": "x", "usage": 3}})", false, {},
         "Could not extract report text from AI API response JSON."},
        {"bare number", R"({"text": "42"})", false, {}, "Could not extract report text from AI API response JSON."},
        {"blank body", R"({"text": "  \n "})", false, {}, "AI API response body is empty."},
        {"unauthorised", R"({"status": 401, "json": {"error": "bad key"}})", false, {}, {}},
    };
    QJsonObject routes;
    for (qsizetype i = 0; i < cases.size(); ++i)
        routes.insert(QStringLiteral("POST /case%1").arg(i), QJsonArray{QJsonDocument::fromJson(cases[i].reply).object()});
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start(routes, nullptr));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const bool ok = Request({{"AiApiUrl", stub.BaseUrl() + QStringLiteral("/case%1").arg(i)}, {"AiApiKey", "k"}});
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error.toStdString();
        EXPECT_EQ(answer, c.answer) << c.name;
        const QJsonObject reply = QJsonDocument::fromJson(c.reply).object();
        if (reply.contains("text"))
            EXPECT_EQ(raw, reply.value("text").toString().trimmed()) << c.name;
        else
            EXPECT_EQ(QJsonDocument::fromJson(raw.toUtf8()).object(), reply.value("json").toObject()) << c.name;
        if (!c.error.isEmpty())
            EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_TRUE(error.startsWith("AI API request failed (401): ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(". Body: " + raw)) << error.toStdString();
    EXPECT_TRUE(raw.contains("bad key"));
    EXPECT_FALSE(error.contains("key=")) << error.toStdString();
}

TEST_F(LlmRequest, UrlProblemsFailBeforeAnyRequestAndLogNoSecret)
{
    EXPECT_FALSE(Request({{"AiApiUrl", "   "}}));
    EXPECT_EQ(error, "AI API URL is empty.");
    EXPECT_TRUE(answer.isEmpty() && raw.isEmpty());
    EXPECT_TRUE(log->Steps().contains("Preparing LLM request to ''."));

    EXPECT_FALSE(Request({{"AiApiUrl", "http://user:pw@[::1/x?key=SECRET1&b=2"}}));
    EXPECT_TRUE(error.startsWith("AI API URL is invalid: ")) << error.toStdString();
    EXPECT_FALSE(error.contains("SECRET1") || error.contains("pw")) << error.toStdString();

    // A refused connection: the reply's error text names the URL, masked.
    EXPECT_FALSE(Request({{"AiApiUrl", "http://me:pw@127.0.0.1:9/report?key=SECRET2"}}));
    EXPECT_TRUE(error.startsWith("AI API request failed (unknown): ")) << error.toStdString();
    const QString everything = error + log->Steps().join('\n') + log->Errors().join('\n');
    EXPECT_FALSE(everything.contains("SECRET") || everything.contains("pw@")) << everything.toStdString();
    EXPECT_TRUE(log->Steps().contains("Preparing LLM request to 'http://127.0.0.1:9/report?key=***'."));
}

TEST_F(LlmRequest, RedirectsStayWithTheConfiguredOrigin)
{
    AuthTest::AccountStub elsewhere;
    ASSERT_TRUE(elsewhere.Start({}, nullptr));
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /away", QJsonArray{QJsonObject{{"status", 307}, {"location", elsewhere.BaseUrl() + "/steal"}}}},
                            {"POST /moved", QJsonArray{QJsonObject{{"status", 307}, {"location", "/here"}}}},
                            {"POST /here", QJsonArray{QJsonObject{{"text", "fine"}}}}},
                           nullptr));
    EXPECT_FALSE(Request({{"AiApiUrl", stub.BaseUrl() + "/away"}, {"AiApiKey", "SECRET"}}));
    EXPECT_TRUE(error.startsWith("AI API request failed")) << error.toStdString();
    EXPECT_TRUE(elsewhere.Requests().isEmpty());

    EXPECT_TRUE(Request({{"AiApiUrl", stub.BaseUrl() + "/moved"}, {"AiApiKey", "SECRET"}})) << error.toStdString();
    EXPECT_EQ(answer, "fine");
    EXPECT_EQ(stub.Requests().last().value("path"), "/here");
    EXPECT_EQ(stub.Requests().last().value("headers").toObject().value("x-api-key"), "SECRET");
}

TEST_F(LlmRequest, HttpsWithTheTestCa)
{
    AuthTest::TestPki pki;
    ASSERT_TRUE(pki.Make());
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(pki.File("ca.pem"));
    QSslConfiguration::setDefaultConfiguration(configuration);
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /v1/chat/completions",
                             QJsonArray{QJsonObject{{"json", QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", "secure"}}}}}}}}}}}},
                           &pki));
    EXPECT_TRUE(Request({{"AiApiUrl", stub.BaseUrl() + "/v1/chat/completions"}, {"AiApiKey", "k"}})) << error.toStdString();
    EXPECT_EQ(answer, "secure");
}

}  // namespace

// Report cycles of an SQL protocol on PostgreSQL with stand-in training and
// analysis scripts and the real rendering script: the forced background
// cycle, each step's failure, the training-only cycle, and destroying the
// protocol while a script sleeps, while the language model or the mail
// server keeps the cycle waiting.
#include "process_policy.h"
#include "protocol_if.h"
#include "report_scripts_dir.h"
#include "runner_log.h"
#include "sql_ai_report_runner.h"
#include "sql_client_fixture.h"
#include "sql_database_client.h"
#include "smtp_test_peer.h"
#include "sql_test_server.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using Settings = QMap<QString, QVariant>;
const QString kFixtures = QStringLiteral(KV_SOURCE_DIR "/ai_report/tests/fixtures/");

// A process that no longer runs; a zombie left to a container's init counts
// as gone.
bool ProcessGone(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && status.readAll().split(' ').value(2) == "Z";
}

class ReportCycle : public SmtpTest::MailPkiSuite {
protected:
    // Report settings that deliver to the given SMTP server and ask the
    // given language-model URL.
    static Settings Delivery(int smtp_port, const QString& api_url)
    {
        return {{"AiReportEmail", SmtpTest::kUser},
                {"AiReportRecipientEmails", "ops@plant.test"},
                {"AiReportEmailSmtp", QStringLiteral("localhost:%1").arg(smtp_port)},
                {"AiReportEmailPassword", SmtpTest::kPassword},
                {"AiApiUrl", api_url},
                {"AiApiKey", "api-key-1"}};
    }

    static QJsonObject ReceivedMail(SmtpTest::SmtpServer& smtp)
    {
        return SmtpTest::ParseMail(QByteArray::fromBase64(smtp.Messages().first().value("data").toString().toLatin1()));
    }


    void SetUp() override
    {
        log = RunnerLog::Install();
        server = SqlTestServer::Shared(SqlTestServer::Kind::PostgreSql);
        ASSERT_NE(server, nullptr);
        database = server->CreateDatabase();
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        // The service's policy: trusted programs only, fixed environment.
        ProcessPolicy::Configure({true, {}, ProcessPolicy::DefaultTrustedExecutableDirs(), 0});
    }

    void TearDown() override
    {
        protocol.reset();
        ProcessPolicy::Configure({});
        qunsetenv("XDG_DATA_HOME");
    }

    // An SQL protocol on the test database with the tag boiler_temp, three
    // stored values of it, and the report settings given.
    void CreateProtocol(const Settings& report)
    {
        ProtocolData data;
        data.name = QStringLiteral("Boiler house");
        data.type = ProtocolType::SqlDatabase;
        data.customData = server->Settings(database);
        data.customData.insert("AiReportItems",
                               QVariantList{QVariantMap{{"tag", "boiler_temp"}, {"enabled", true}, {"unit", "°C"}}});
        for (auto it = report.begin(); it != report.end(); ++it)
            data.customData.insert(it.key(), it.value());
        data.AddNewTag(TestSupport::MakeTag("boiler_temp"));
        protocol = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
        ASSERT_TRUE(protocol);
        QStringList statuses;
        QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                         [&](const QString&, const QString& status, bool) { statuses << status; });
        protocol->Connect();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return statuses.contains("Connected"); }, 15000));
        for (const char* value : {"191.5", "195", "202.25"}) {
            auto done = protocol->Publish("boiler_temp", value, "PLC1::Source");
            ASSERT_TRUE(TestSupport::WaitUntil([&] { return done.isFinished(); }));
            ASSERT_TRUE(WaitForHistory(protocol.get()));
        }
        runner = protocol->findChild<SqlAiReportRunner*>();
        ASSERT_NE(runner, nullptr);
    }

    Settings Properties()
    {
        auto future = protocol->GetProperties();
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return future.isFinished(); }));
        return future.result().customData;
    }

    std::shared_ptr<RunnerLog> log;
    SqlTestServer* server = nullptr;
    QString database;
    QTemporaryDir dataHome;
    ReportScriptsDir scripts;
    ProtocolIf::Pointer protocol;
    SqlAiReportRunner* runner = nullptr;
};

TEST_F(ReportCycle, AForcedDueCheckRunsTheDocumentCycleInTheBackground)
{
    scripts.SetBehaviour({{"isolation_forest_analyze.py", QJsonObject{{"fixture", kFixtures + "one_ongoing_incident.json"}}}});
    SmtpTest::SmtpServer smtp;
    ASSERT_TRUE(smtp.Start(*pki, "mail"));
    AuthTest::AccountStub api;
    ASSERT_TRUE(api.Start({{"POST /v1/chat/completions",
                            QJsonArray{QJsonObject{{"json", QJsonObject{{"choices", QJsonArray{QJsonObject{
                                {"message", QJsonObject{{"content", "POSSIBLE_EXPLANATIONS: A valve may have stuck."}}}}}}}}}}}},
                          nullptr));
    Settings report = Delivery(smtp.port, api.BaseUrl() + "/v1/chat/completions");
    report.insert("AiReportsEnabled", true);
    report.insert("AiReportIsolationForestEnabled", true);
    CreateProtocol(report);
    const QString jobConnection = static_cast<SqlDatabaseClient*>(protocol.get())->ConnectionName() + "_ai_report_job";
    const Settings before = Properties();
    ASSERT_FALSE(before.value("AiReportLastRunUtc").toString().isEmpty());  // anchor written at connect

    QElapsedTimer elapsed;
    elapsed.start();
    runner->RunPreparation(true);
    // The due check returned at once; the cycle runs on the worker thread.
    EXPECT_LT(elapsed.elapsed(), 1000);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !Properties().value("AiReportLastEmailUtc").toString().isEmpty(); },
                                       60000))
        << log->Steps().join('\n').toStdString() << log->Errors().join('\n').toStdString();
    // The mail's time reaches the protocol while the job still winds down;
    // its connection goes once the job has ended.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !QSqlDatabase::contains(jobConnection); }, 10000));

    const Settings after = Properties();
    const QString found = after.value("AiReportIsolationModelPath").toString();
    EXPECT_TRUE(found.endsWith("/ai_reports/Boiler_house/isolation_forest_model.joblib")) << found.toStdString();
    const QDir reportDir(QFileInfo(found).dir().filePath("report_latest"));
    QFile documentFile(reportDir.filePath("report_document.json"));
    ASSERT_TRUE(documentFile.open(QIODevice::ReadOnly));
    const QJsonObject document = QJsonDocument::fromJson(documentFile.readAll()).object();
    EXPECT_TRUE(QFile::exists(reportDir.filePath("chart0.png")));
    EXPECT_TRUE(QFile::exists(reportDir.filePath("report.pdf")));
    EXPECT_EQ(after.value("AiReportLastVerdict").toString(), document.value("verdict").toObject().value("key").toString());
    EXPECT_FALSE(after.value("AiReportLastVerdict").toString().isEmpty());
    EXPECT_TRUE(after.value("AiReportLastEmailAlert").toString().contains(document.value("title").toString()));
    EXPECT_FALSE(after.value("AiReportLastFullTechnicalReport").toString().isEmpty());
    EXPECT_EQ(after.value("AiReportLastEmailError"), QString());
    EXPECT_EQ(after.value("AiReportIsolationLastError"), QString());
    EXPECT_EQ(after.value("AiReportLastRunUtc"), after.value("AiReportLastEmailUtc"));
    EXPECT_EQ(after.value("AiReportLastRunUtc"), after.value("AiReportIsolationLastTrainUtc"));
    EXPECT_NE(after.value("AiReportLastRunUtc"), before.value("AiReportLastRunUtc"));
    EXPECT_TRUE(after.value("AiReportIsolationLastAnalysisJson").toString().startsWith("{"));
    EXPECT_EQ(after.value("AiReportLastLlmUtc"), after.value("AiReportLastRunUtc"));
    EXPECT_EQ(after.value("AiReportLastLlmReport"), "POSSIBLE_EXPLANATIONS: A valve may have stuck.");
    ASSERT_EQ(api.Requests().size(), 1);
    EXPECT_EQ(api.Requests().first().value("headers").toObject().value("x-api-key"), "api-key-1");

    // One e-mail: the verdict word in the subject, the charts inline and
    // referenced by the HTML, the files attached in order.
    ASSERT_EQ(smtp.Messages().size(), 1);
    const QJsonObject mail = ReceivedMail(smtp);
    EXPECT_EQ(mail.value("subject").toString(),
              "[" + document.value("verdict").toObject().value("word").toString() + "] AI Report - Boiler house");
    QString html;
    QStringList contentIds;
    QStringList attachments;
    for (const QJsonValue& value : mail.value("parts").toArray()) {
        const QJsonObject part = value.toObject();
        if (part.value("type") == "text/html")
            html = QString::fromUtf8(QByteArray::fromBase64(part.value("payload").toString().toLatin1()));
        if (part.value("disposition") == "inline")
            contentIds << part.value("contentId").toString();
        if (part.value("disposition") == "attachment")
            attachments << part.value("filename").toString();
    }
    EXPECT_EQ(attachments, QStringList({"report.pdf", "analysis.json", "technical-report.md"}));
    ASSERT_FALSE(contentIds.isEmpty());
    for (const QString& id : contentIds)
        EXPECT_TRUE(html.contains("cid:" + id.mid(1, id.size() - 2))) << id.toStdString();

    const QStringList steps = log->Steps();
    const QStringList expectedInOrder{"Resolved AI scripts successfully.",
                                      "Exporting SQL dataset for AI analysis.",
                                      "Exported 3 numeric samples from 1 tag(s).",
                                      "Anomaly analysis step completed.",
                                      "Report e-mail step completed successfully.",
                                      "Runner cycle completed successfully."};
    qsizetype at = 0;
    for (const QString& step : expectedInOrder) {
        at = steps.indexOf(step, at);
        EXPECT_GE(at, 0) << step.toStdString();
    }
}

TEST_F(ReportCycle, UpdatesReachTheOwnerOnItsThreadInOrder)
{
    CreateProtocol({{"AiReportsEnabled", true}, {"AiReportIsolationForestEnabled", true}});
    QList<QStringList> keys;
    QList<QThread*> threads;
    const QString connection = static_cast<SqlDatabaseClient*>(protocol.get())->ConnectionName();
    scripts.SetBehaviour({{"isolation_forest_analyze.py", QJsonObject{{"output", "stdout"}, {"stdout", "[1, 2]"}}}});
    SqlAiReportRunner owner(connection, [&](const Settings& update) {
        keys << update.keys();
        threads << QThread::currentThread();
    }, nullptr);
    owner.UpdateData(protocol->GetProperties().result());
    owner.RunPreparation(true);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return keys.size() >= 3; }, 60000));
    EXPECT_EQ(keys, (QList<QStringList>{{"AiReportIsolationLastTrainUtc", "AiReportIsolationModelPath"},
                                        {"AiReportIsolationLastAnalysisJson", "AiReportIsolationLastAnalysisUtc"},
                                        {"AiReportIsolationLastError"}}));
    EXPECT_EQ(threads, QList<QThread*>(3, QThread::currentThread()));
}

TEST_F(ReportCycle, EachStepReportsItsFailure)
{
    CreateProtocol({});
    const QString connection = static_cast<SqlDatabaseClient*>(protocol.get())->ConnectionName();
    const Settings base = protocol->GetProperties().result().customData;
    const Settings isolation{{"AiReportIsolationForestEnabled", true}};
    const struct {
        const char* name;
        Settings settings;
        QJsonObject behaviour;
        SqlAiReportRunner::DueTasks tasks;
        QString error;
    } cases[] = {
        {"no tags", {{"AiReportItems", QVariantList()}}, {}, {true, true},
         "No tags were selected for AI report analysis."},
        {"unsaved tag", {{"AiReportItems", QVariantList()}, {"AiReportTags", QStringList{"ghost"}}}, {}, {false, true},
         "No numeric samples were found for selected tags. tag=ghost table=ghost reason=The tag is selected in the AI "
         "report but is not saved on the SQL protocol yet. Save the tag/link configuration before running the report."},
        {"training", isolation, {{"isolation_forest_train.py", QJsonObject{{"exit", 2}, {"stderr", "no memory"}}}},
         {true, false}, "Training process failed. no memory"},
        {"bootstrap", isolation, {{"isolation_forest_train.py", QJsonObject{{"exit", 1}, {"stdout", "too short"}}}},
         {false, true}, "Could not bootstrap model before report run. Training process failed. too short"},
        {"analysis", isolation,
         {{"isolation_forest_analyze.py", QJsonObject{{"exit", 1}, {"stdout", "{\"ok\": false}"}}}}, {false, true},
         "Analysis process failed. {\"ok\": false}"},
        {"no output", isolation, {{"isolation_forest_analyze.py", QJsonObject{{"output", "none"}}}}, {false, true},
         "Analysis process did not return output."},
        {"not an object", isolation,
         {{"isolation_forest_analyze.py", QJsonObject{{"output", "stdout"}, {"stdout", "{}"}}}}, {false, true},
         "Analysis output is not a JSON object: no error occurred"},
        {"raw cycle", {}, {}, {false, true}, "AI API URL is empty."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        scripts.SetBehaviour(test.behaviour);
        Settings settings = base;
        for (auto it = test.settings.begin(); it != test.settings.end(); ++it)
            settings.insert(it.key(), it.value());
        Settings written;
        SqlAiReportRunner cycle(connection, [&](const Settings& update) { written.insert(update); }, nullptr);
        ProtocolData data = protocol->GetProperties().result();
        data.customData = settings;
        cycle.UpdateData(data);
        cycle.RunCycle(test.tasks, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(written.value("AiReportIsolationLastError").toString(), test.error);
        EXPECT_FALSE(written.contains("AiReportLastRunUtc"));
    }
}

TEST_F(ReportCycle, WithTheAnalysisOffTheSanitisedAlertIsMailed)
{
    SmtpTest::SmtpServer smtp;
    ASSERT_TRUE(smtp.Start(*pki, "mail"));
    AuthTest::AccountStub api;
    const QString alert = "## KORVANE ANOMALY ALERT\r\n\r\n**Severity:** Low | Monitor\r\n* `boiler_temp` rose";
    ASSERT_TRUE(api.Start({{"POST /v1/responses", QJsonArray{QJsonObject{{"json", QJsonObject{{"output_text", alert}}}}}}},
                          nullptr));
    Settings report = Delivery(smtp.port, api.BaseUrl() + "/v1/responses");
    report.insert("AiReportsEnabled", true);
    CreateProtocol(report);
    runner->RunPreparation(true);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !Properties().value("AiReportLastEmailUtc").toString().isEmpty(); },
                                       60000))
        << log->Errors().join('\n').toStdString();
    const Settings after = Properties();
    EXPECT_EQ(after.value("AiReportLastEmailError"), QString());
    EXPECT_EQ(after.value("AiReportLastLlmReport"), alert);
    const QJsonObject request = QJsonDocument::fromJson(api.Requests().first().value("body").toString().toUtf8()).object();
    EXPECT_TRUE(request.value("input").toString().contains("\"contextMode\": \"raw_dataset\""));
    ASSERT_EQ(smtp.Messages().size(), 1);
    const QJsonObject mail = ReceivedMail(smtp);
    EXPECT_EQ(mail.value("subject"), "AI Report - Boiler house");
    const QJsonArray parts = mail.value("parts").toArray();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(parts[0].toObject().value("payload").toString().toLatin1())),
              "KORVANE ANOMALY ALERT\r\n\r\nSeverity: Low   Monitor\r\nboiler_temp rose\r\n");
}

TEST_F(ReportCycle, DestroyingTheProtocolEndsALanguageModelWait)
{
    AuthTest::AccountStub api;
    ASSERT_TRUE(api.Start({{"POST /slow", QJsonArray{QJsonObject{{"text", "late"}, {"delay", 10}}}}}, nullptr));
    CreateProtocol({{"AiReportsEnabled", true}, {"AiApiUrl", api.BaseUrl() + "/slow"}});
    runner->RunPreparation(true);
    ASSERT_TRUE(api.WaitForRequests(1, 30000));
    QElapsedTimer elapsed;
    elapsed.start();
    protocol.reset();
    EXPECT_LT(elapsed.elapsed(), 1500);
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
        return log->Errors().contains(
            "AI report runner execution failed (Timed out waiting for AI API response after 60000 ms.)");
    })) << log->Errors().join('\n').toStdString();
}

// Removed while the language model keeps it waiting, the document cycle
// goes on to its report without the model's words, but mails it to nobody.
TEST_F(ReportCycle, DestroyingTheProtocolWhileTheLanguageModelWaitsMailsNobody)
{
    scripts.SetBehaviour({{"isolation_forest_analyze.py", QJsonObject{{"fixture", kFixtures + "one_ongoing_incident.json"}}}});
    SmtpTest::SmtpServer smtp;
    ASSERT_TRUE(smtp.Start(*pki, "mail"));
    AuthTest::AccountStub api;
    ASSERT_TRUE(api.Start({{"POST /slow", QJsonArray{QJsonObject{{"text", "late"}, {"delay", 10}}}}}, nullptr));
    Settings report = Delivery(smtp.port, api.BaseUrl() + "/slow");
    report.insert("AiReportsEnabled", true);
    report.insert("AiReportIsolationForestEnabled", true);
    CreateProtocol(report);
    runner->RunPreparation(true);
    ASSERT_TRUE(api.WaitForRequests(1, 60000));

    QElapsedTimer elapsed;
    elapsed.start();
    protocol.reset();
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] {
            return log->Errors().contains(
                "AI report runner execution failed (Report e-mail not sent: the report runner was stopped.)");
        },
        30000))
        << log->Errors().join('\n').toStdString();
    EXPECT_TRUE(smtp.Messages().isEmpty());
}

// A mail server that takes the connection and never says a word keeps the
// cycle of a removed protocol waiting. The removal waits for none of it; the
// same protocol, added again, runs no second cycle beside it until the first
// has ended.
TEST_F(ReportCycle, AProtocolAddedAgainRunsNoCycleBesideTheOneItsRemovalLeftWaitingOnTheMailServer)
{
    QTcpServer silentSmtp;
    ASSERT_TRUE(silentSmtp.listen(QHostAddress::LocalHost, 0));
    AuthTest::AccountStub api;
    ASSERT_TRUE(api.Start(
        {{"POST /v1/responses", QJsonArray{QJsonObject{{"json", QJsonObject{{"output_text", "All quiet."}}}}}}}, nullptr));
    Settings report = Delivery(silentSmtp.serverPort(), api.BaseUrl() + "/v1/responses");
    report.insert("AiReportsEnabled", true);
    CreateProtocol(report);
    runner->RunPreparation(true);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return silentSmtp.hasPendingConnections(); }, 60000));
    std::unique_ptr<QTcpSocket> mailing(silentSmtp.nextPendingConnection());

    QElapsedTimer elapsed;
    elapsed.start();
    protocol.reset();
    EXPECT_LT(elapsed.elapsed(), 1000);

    CreateProtocol(report);
    runner->RunPreparation(true);
    const QString skipped = "AI report runner execution failed (A report cycle of protocol 'Boiler house' from before "
                            "its last stop is still running; this cycle is skipped.)";
    EXPECT_EQ(log->Errors().count(skipped), 1) << log->Errors().join('\n').toStdString();

    // The mail server hangs up: the first cycle ends, and the next one runs.
    mailing->abort();
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] {
            runner->RunPreparation(true);
            return silentSmtp.hasPendingConnections();
        },
        30000))
        << log->Errors().join('\n').toStdString();
    EXPECT_EQ(api.Requests().size(), 2);
    // Hung up on as well, the second cycle ends before the next test.
    std::unique_ptr<QTcpSocket>(silentSmtp.nextPendingConnection())->abort();
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return log->Errors().filter("Report e-mail send failed").size() == 2; }))
        << log->Errors().join('\n').toStdString();
}

TEST_F(ReportCycle, ATrainingOnlyCycleClearsTheErrorAndSendsNothing)
{
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    CreateProtocol({{"AiReportsEnabled", true}, {"AiReportIsolationForestEnabled", true},
                    {"AiReportLastRunUtc", now}, {"AiReportIsolationLastTrainUtc", "2020-01-01T00:00:00.000Z"},
                    {"AiReportIsolationLastError", "old failure"}});
    runner->RunPreparation(false);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return Properties().value("AiReportIsolationLastError").toString().isEmpty(); },
                                       30000));
    const Settings after = Properties();
    EXPECT_NE(after.value("AiReportIsolationLastTrainUtc"), "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(after.value("AiReportLastRunUtc"), now);
    EXPECT_TRUE(after.value("AiReportLastEmailUtc").toString().isEmpty());
    EXPECT_TRUE(log->Steps().contains("Cycle due-check: train=true report=false"));
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return log->Steps().contains("Cycle completed after training; report generation not due."); }));
}

TEST_F(ReportCycle, DestroyingTheProtocolStopsASleepingScriptAndItsGroup)
{
    const QString pidFile = scripts.Root() + "/grandchild.pid";
    scripts.SetBehaviour({{"isolation_forest_train.py", QJsonObject{{"sleep", 60}, {"grandchild_pid_file", pidFile}}}});
    CreateProtocol({{"AiReportsEnabled", true}, {"AiReportIsolationForestEnabled", true}});
    runner->RunPreparation(true);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return QFileInfo(pidFile).size() > 0; }, 30000));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 grandchild = file.readAll().toLongLong();
    ASSERT_GT(grandchild, 0);
    ASSERT_EQ(ProcessPolicy::TrackedCount(), 1);

    QElapsedTimer elapsed;
    elapsed.start();
    protocol.reset();
    EXPECT_LT(elapsed.elapsed(), 1500);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return ProcessGone(grandchild); }, 2000));
    EXPECT_TRUE(TestSupport::WaitUntil([] { return ProcessPolicy::TrackedCount() == 0; }));
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
        return log->Errors().contains(
            "AI report runner execution failed (Training process failed. Python process cancelled.)");
    })) << log->Errors().join('\n').toStdString();
}

}  // namespace

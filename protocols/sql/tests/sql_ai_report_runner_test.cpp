// The report runner without a database server: due rules and intervals,
// schedule anchors and progress lines, the synchronous fallback on an
// in-memory SQLite connection, the Python script runner, the artifacts
// directory, report options, the tag context and the report files.
#include "data_paths.h"
#include "protocol_if.h"
#include "report_scripts_dir.h"
#include "runner_log.h"
#include "sql_ai_report_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Settings = QMap<QString, QVariant>;
const QDateTime kNow = QDateTime(QDate(2025, 3, 8), QTime(6, 0), QTimeZone::utc());

ProtocolData Data(const Settings& settings, const QString& name = QStringLiteral("Line 1"))
{
    ProtocolData data;
    data.name = name;
    data.type = ProtocolType::SqlDatabase;
    data.customData = settings;
    return data;
}

class ReportRunner : public ::testing::Test {
protected:
    void SetUp() override { log = RunnerLog::Install(); }

    // A runner whose callback records every update map.
    std::unique_ptr<SqlAiReportRunner> MakeRunner(const Settings& settings, const QString& connection = "none")
    {
        auto runner = std::make_unique<SqlAiReportRunner>(
            connection, [this](const Settings& update) { updates << update; }, nullptr);
        runner->UpdateData(Data(settings));
        return runner;
    }

    std::shared_ptr<RunnerLog> log;
    QList<Settings> updates;
};

TEST_F(ReportRunner, DueRulesAndIntervals)
{
    auto runner = MakeRunner({});
    const struct {
        QVariant anchor;
        qint64 interval;
        bool force;
        bool due;
    } dueCases[] = {
        {QVariant(), 86400, false, true},
        {"not a time", 86400, false, true},
        {"2025-03-07T06:00:00.000Z", 86400, false, true},  // exactly one interval
        {"2025-03-07T06:00:01.000Z", 86400, false, false},
        {"2025-03-07T08:00:00+02:00", 86400, false, true},
        {"2025-03-08T05:00:00Z", 86400, true, true},
        {"2025-03-08T05:00:00Z", 0, false, true},
    };
    for (const auto& test : dueCases) {
        Settings settings;
        if (test.anchor.isValid())
            settings.insert("AiReportLastRunUtc", test.anchor);
        EXPECT_EQ(runner->IsTaskDue(settings, "AiReportLastRunUtc", test.interval, kNow, test.force), test.due)
            << test.anchor.toString().toStdString() << " force=" << test.force;
    }

    const struct {
        Settings settings;
        qint64 seconds;
    } intervalCases[] = {
        {{}, 86400},
        {{{"AiReportFrequency", "Weekly "}}, 604800},
        {{{"AiReportFrequency", "monthly"}}, 2592000},
        {{{"AiReportFrequency", "yearly"}}, 86400},
        {{{"AiReportFrequency", "custom"}, {"AiReportCustomDays", 3}}, 259200},
        {{{"AiReportFrequency", "Custom"}, {"AiReportCustomDays", 0}, {"AiReportCustomSeconds", 3600}}, 86400},
        {{{"AiReportFrequency", "custom"}, {"AiReportCustomDays", 0}, {"AiReportCustomSeconds", 200000}}, 172800},
        {{{"AiReportFrequency", "custom"}}, 86400},
        {{{"AiReportFrequency", "custom"}, {"AiReportCustomDays", 30000}}, 30000LL * 86400},
    };
    for (const auto& test : intervalCases) {
        runner->UpdateData(Data(test.settings));
        EXPECT_EQ(runner->ReportIntervalSeconds(), test.seconds) << QVariant(test.settings).toString().toStdString();
    }
    EXPECT_EQ(runner->TrainingIntervalSeconds(), 86400);

    runner->UpdateData(Data({{"AiReportIsolationLastTrainUtc", "2020-01-01T00:00:00Z"}}));
    EXPECT_TRUE(runner->ShouldTrainNow({{"AiReportIsolationLastTrainUtc", "2025-03-07T06:00:00Z"}}, kNow, false));
    EXPECT_FALSE(runner->ShouldTrainNow({{"AiReportIsolationLastTrainUtc", "2025-03-07T07:00:00Z"}}, kNow, false));
}

TEST_F(ReportRunner, StartWritesAnchorsOnceAndLogsItsSteps)
{
    auto runner = MakeRunner({{"AiReportsEnabled", true}, {"AiReportIsolationForestEnabled", true},
                              {"AiReportIsolationLastTrainUtc", "garbage"}});
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    runner->Start(Data({{"AiReportsEnabled", true}, {"AiReportIsolationForestEnabled", true},
                        {"AiReportIsolationLastTrainUtc", "garbage"}}));
    ASSERT_EQ(updates.size(), 1);
    const Settings anchors = updates.first();
    EXPECT_EQ(anchors.keys(), (QStringList{"AiReportIsolationLastTrainUtc", "AiReportLastRunUtc"}));
    const QDateTime written = QDateTime::fromString(anchors.value("AiReportLastRunUtc").toString(), Qt::ISODateWithMs);
    EXPECT_GE(written, before);
    EXPECT_TRUE(anchors.value("AiReportLastRunUtc").toString().endsWith('Z'));

    runner->Start(Data({{"AiReportsEnabled", true}, {"AiReportIsolationForestEnabled", true},
                        {"AiReportIsolationLastTrainUtc", anchors.value("AiReportIsolationLastTrainUtc")},
                        {"AiReportLastRunUtc", anchors.value("AiReportLastRunUtc")}}));
    EXPECT_EQ(updates.size(), 1);

    // Both anchors are fresh: nothing is due.
    runner->RunPreparation(false);
    runner->Start(Data({}));
    QStringList steps = log->Steps();
    ASSERT_EQ(steps.size(), 6) << steps.join('\n').toStdString();
    const QRegularExpression started(
        "^Runner cycle started at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\(force=false\\)\\.$");
    EXPECT_TRUE(started.match(steps.takeAt(2)).hasMatch());
    EXPECT_EQ(steps, (QStringList{"Initialized AI report schedule anchor timestamps.",
                                  "AI report scheduler started (3600000 ms due-check interval).",
                                  "No training/report task is due in this cycle.",
                                  "AI report runner disabled by configuration; scheduler stopped.",
                                  "AI report scheduler stopped."}));
}

TEST_F(ReportRunner, ADisabledRunnerChecksNothingAndAMissingKeyMeansDisabled)
{
    auto runner = MakeRunner({});
    runner->Start(Data({}));
    runner->RunPreparation(true);
    EXPECT_EQ(log->Steps(), QStringList{"AI report runner disabled by configuration; scheduler stopped."});
    EXPECT_TRUE(updates.isEmpty());
}

TEST_F(ReportRunner, AnInMemorySqliteConnectionRunsTheCycleOnTheCallingThread)
{
    const QString name = QStringLiteral("report_runner_sqlite");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", name);
        database.setDatabaseName(":memory:");
        ASSERT_TRUE(database.open());
    }
    {
        auto runner = MakeRunner({{"AiReportsEnabled", true}}, name);
        EXPECT_FALSE(runner->CaptureConnectionParams().valid);
        QList<QThread*> threads;
        auto onThread = std::make_unique<SqlAiReportRunner>(
            name, [&](const Settings& update) { threads << QThread::currentThread(); updates << update; }, nullptr);
        onThread->UpdateData(Data({{"AiReportsEnabled", true}}));
        onThread->RunPreparation(true);
        // Returned only after the whole cycle: the update is already here.
        ASSERT_EQ(updates.size(), 1);
        EXPECT_EQ(threads, QList<QThread*>{QThread::currentThread()});
        EXPECT_EQ(updates.first().value("AiReportIsolationLastError"), "No tags were selected for AI report analysis.");
        EXPECT_EQ(log->Errors(), QStringList{"AI report runner execution failed (No tags were selected for AI report "
                                             "analysis.)"});
    }
    QSqlDatabase::removeDatabase(name);
    auto missing = MakeRunner({}, "no such connection");
    EXPECT_FALSE(missing->CaptureConnectionParams().valid);
}

class ScriptRunner : public ReportRunner {
protected:
    void TearDown() override
    {
        qunsetenv("KORVANE_AI_PYTHON");
        SqlAiReportRunner::SetScriptTimeLimitForTesting(0);
    }

    ReportScriptsDir scripts;
};

TEST_F(ScriptRunner, AnInvalidOverrideIsIgnoredAndAFailedScriptKeepsItsOutput)
{
    qputenv("KORVANE_AI_PYTHON", (" " + scripts.Root() + " ").toUtf8());
    scripts.SetBehaviour({{"isolation_forest_train.py", QJsonObject{{"exit", 1}, {"stdout", "partial result"}}}});
    auto runner = MakeRunner({});
    QString output;
    QString errors;
    EXPECT_FALSE(runner->RunExternalPythonScript(scripts.Script("isolation_forest_train.py"), {"--model", "m"},
                                                 &output, &errors));
    EXPECT_EQ(output, "partial result");
    EXPECT_EQ(errors, "");
    const QStringList steps = log->Steps();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0], QString("Ignoring invalid KORVANE_AI_PYTHON override: '%1'.").arg(scripts.Root()));
    EXPECT_TRUE(steps[1].startsWith(QString("Running Python script '%1' using '").arg(scripts.Script("isolation_forest_train.py"))));
}

// Without an override the scripts run with Debian's interpreter, which has
// the analysis package's dependencies, even when PATH offers another first
// (a pyenv shim, a virtual environment without numpy).
TEST_F(ScriptRunner, WithoutAnOverrideTheSystemInterpreterRunsWhateverPathHolds)
{
    qunsetenv("KORVANE_AI_PYTHON");
    QTemporaryDir shims;
    for (const char* name : {"python3", "python"}) {
        QFile shim(shims.filePath(name));
        ASSERT_TRUE(shim.open(QIODevice::WriteOnly));
        shim.write("#!/bin/sh\necho \"No module named 'numpy'\" >&2\nexit 1\n");
        shim.close();
        shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", shims.path().toUtf8() + ":" + path);
    scripts.SetBehaviour({{"isolation_forest_train.py", QJsonObject{{"stdout", "trained"}}}});
    auto runner = MakeRunner({});
    QString output;
    QString errors;
    const bool ran = runner->RunExternalPythonScript(scripts.Script("isolation_forest_train.py"), {}, &output, &errors);
    qputenv("PATH", path);
    EXPECT_TRUE(ran) << errors.toStdString();
    EXPECT_EQ(output, "trained");
    ASSERT_EQ(log->Steps().size(), 1);
    EXPECT_EQ(log->Steps()[0], QString("Running Python script '%1' using '/usr/bin/python3'.")
                                   .arg(scripts.Script("isolation_forest_train.py")));
}

TEST_F(ScriptRunner, TrainingAndAnalysisPassTheirArgumentsAndWriteTheirSettings)
{
    const QString trainArgs = scripts.Root() + "/train_args.json";
    scripts.SetBehaviour({{"isolation_forest_train.py", QJsonObject{{"arguments_file", trainArgs}}},
                          {"isolation_forest_analyze.py", QJsonObject{{"output", "stdout"}, {"stdout", "{\"ok\":true}"}}}});
    auto runner = MakeRunner({});
    QString error;
    ASSERT_TRUE(runner->ExecuteTraining(scripts.Script("isolation_forest_train.py"), "d.bin", scripts.Root() + "/m",
                                        kNow, error, "2025-03-01T06:00:00.000Z"));
    QFile arguments(trainArgs);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(arguments.readAll()).array(),
              (QJsonArray{"--input", "d.bin", "--model", scripts.Root() + "/m", "--until", "2025-03-01T06:00:00.000Z"}));
    QString result;
    ASSERT_TRUE(runner->ExecuteAnalysis(scripts.Script("isolation_forest_analyze.py"), "d.bin", "m",
                                        scripts.Root() + "/absent.json", kNow, result, error, ""));
    EXPECT_EQ(result, "{\"ok\":true}");
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[0], (Settings{{"AiReportIsolationModelPath", scripts.Root() + "/m"},
                                    {"AiReportIsolationLastTrainUtc", "2025-03-08T06:00:00.000Z"}}));
    EXPECT_EQ(updates[1], (Settings{{"AiReportIsolationLastAnalysisJson", "{\"ok\":true}"},
                                    {"AiReportIsolationLastAnalysisUtc", "2025-03-08T06:00:00.000Z"}}));
}

TEST_F(ScriptRunner, ASlowScriptIsKilledAtTheTimeLimit)
{
    scripts.SetBehaviour({{"isolation_forest_train.py", QJsonObject{{"sleep", 30}}}});
    SqlAiReportRunner::SetScriptTimeLimitForTesting(600);
    auto runner = MakeRunner({});
    QString error;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(runner->ExecuteTraining(scripts.Script("isolation_forest_train.py"), "d", "m", kNow, error, ""));
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_EQ(error, "Training process failed. Python process timed out.");
    EXPECT_TRUE(updates.isEmpty());
}

TEST_F(ScriptRunner, ScriptsOthersCanChangeAreNotRun)
{
    auto runner = MakeRunner({});
    const QString own = scripts.Script("isolation_forest_train.py");
    EXPECT_EQ(runner->ResolveScriptPath("isolation_forest_train.py"), own);
    QFile::setPermissions(own, QFileInfo(own).permissions() | QFile::WriteGroup);
    // Passed over in favour of the copy installed with the program.
    EXPECT_NE(runner->ResolveScriptPath("isolation_forest_train.py"), own);
    EXPECT_EQ(runner->ResolveScriptPath("no_such_script.py"), "");
}

TEST_F(ScriptRunner, ArtifactsDirectoryIsPrivateAndNamedAfterTheProtocol)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    for (const auto& [name, folder] : {std::pair<QString, QString>{"Line 1/Press #2", "Line_1_Press__2"},
                                       {"   ", "sql_database"}}) {
        auto runner = std::make_unique<SqlAiReportRunner>("none", nullptr, nullptr);
        runner->UpdateData(Data({}, name));
        const QString path = runner->EnsureArtifactsDirectory();
        EXPECT_TRUE(path.startsWith(data.path())) << path.toStdString();
        EXPECT_TRUE(path.endsWith("/ai_reports/" + folder)) << path.toStdString();
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    qunsetenv("XDG_DATA_HOME");
}

// The service points the drivers' files at its state directory: the
// artifacts follow, whatever the user's data location is.
TEST_F(ScriptRunner, ArtifactsLieUnderTheDataRootTheServiceSets)
{
    QTemporaryDir state;
    DataPaths::SetRoot(state.path());
    auto runner = std::make_unique<SqlAiReportRunner>("none", nullptr, nullptr);
    runner->UpdateData(Data({}, "Boiler house"));
    const QString path = runner->EnsureArtifactsDirectory();
    DataPaths::SetRoot({});
    EXPECT_EQ(path, state.path() + "/ai_reports/Boiler_house");
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(ScriptRunner, RenderingNeverFollowsALinkAndKeepsTheCache)
{
    auto runner = MakeRunner({});
    QTemporaryDir artifacts;
    QTemporaryDir elsewhere;
    QFile precious(elsewhere.filePath("precious.txt"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    const QString output = artifacts.filePath("report_latest");
    ASSERT_TRUE(QFile::link(elsewhere.path(), output));
    QDir().mkpath(artifacts.filePath("mplcache"));
    QFile cached(artifacts.filePath("mplcache/kept"));
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    cached.close();

    const QJsonObject answer = runner->RenderReportFiles(QJsonObject{{"title", "T"}}, "/nonexistent.json", output);
    EXPECT_TRUE(QFile::exists(precious.fileName()));
    EXPECT_FALSE(QFileInfo(output).isSymLink());
    EXPECT_TRUE(QFile::exists(artifacts.filePath("mplcache/kept")));
    QFile document(output + "/report_document.json");
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_EQ(document.readAll(), "{\"title\":\"T\"}");
    // The analysis is unreadable: the script says so and still makes a PDF.
    EXPECT_EQ(answer.value("errors").toArray().size(), 1) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_TRUE(QFile::exists(answer.value("pdf").toString())) << QJsonDocument(answer).toJson().toStdString();
}

TEST_F(ReportRunner, ReportOptionsAndTagContext)
{
    Settings settings{{"AiReportLanguage", "Spanish"},
                      {"AiReportActiveName", "   "},
                      {"AiReportTimeZone", "Europe/Lisbon"},
                      {"AiReportItems", QVariantList{QVariantMap{{"tag", "temp"}, {"unit", "F"}, {"enabled", false}},
                                                     QVariantMap{{"tag", " temp "}, {"displayName", " Temp "},
                                                                 {"enabled", true}, {"observation", " hot "}},
                                                     QVariantMap{{"tag", "ghost"}, {"enabled", true}},
                                                     "not a map"}}};
    auto runner = std::make_unique<SqlAiReportRunner>("none", nullptr, nullptr);
    ProtocolData data = Data(settings, "Line 3");
    ProtocolTag tag;
    tag.name = "temp";
    tag.customData = {{"Unit", " °C "}};
    tag.value = " 21.5 ";
    ProtocolTagLink link{"Other::t", "Other", "t", {}};
    tag.links.insert(link.linkName, link);
    data.tags.insert("temp", tag);
    runner->UpdateData(data);

    const AiReport::Options options = runner->ReportOptions();
    EXPECT_EQ(options.title, "Informe de IA - Line 3");
    EXPECT_EQ(options.timeZone.id(), "Europe/Lisbon");
    EXPECT_EQ(options.signalsByTag.value("temp").displayName, "Temp");
    EXPECT_EQ(options.signalsByTag.value("temp").unit, "°C");
    EXPECT_EQ(options.signalsByTag.value("ghost").unit, "");

    const QJsonObject context = runner->BuildSelectedTagMetadataObject();
    EXPECT_EQ(context.value("selectedTags").toArray(), (QJsonArray{"ghost", "temp"}));
    const QJsonArray tags = context.value("tags").toArray();
    EXPECT_EQ(tags[0].toObject(), (QJsonObject{{"tag", "ghost"}, {"table", "ghost"}, {"enabled", true}}));
    EXPECT_EQ(tags[1].toObject(),
              (QJsonObject{{"tag", "temp"}, {"table", "temp"}, {"enabled", true}, {"observation", "hot"},
                           {"scriptConfigured", false}, {"customParameters", QJsonObject{{"Unit", " °C "}}},
                           {"lastDataReceived", QJsonObject{{"value", "21.5"}}},
                           {"links", QJsonArray{QJsonObject{{"name", "Other::t"}, {"destinationProtocol", "Other"},
                                                            {"destinationTag", "t"}}}}}));

    settings.insert("AiReportActiveName", "Weekly");
    settings.insert("AiReportLanguage", "German");
    settings.insert("AiReportTimeZone", "Not/AZone");
    runner->UpdateData(Data(settings, "Line 3"));
    const AiReport::Options other = runner->ReportOptions();
    EXPECT_EQ(other.title, "Weekly - Line 3");
    EXPECT_EQ(other.language, "German");
    EXPECT_EQ(other.timeZone, QTimeZone::systemTimeZone());
}

}  // namespace

#include "process_policy.h"
#include "script_engine.h"
#include "test_script_root.h"
#include "test_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

QStringList capturedMessages;

void CaptureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedMessages.append(message);
}

bool Logged(const QString& text)
{
    for (const QString& message : capturedMessages)
        if (message.contains(text))
            return true;
    return false;
}

// True once pid no longer exists. Orphans of a killed script are re-parented
// to this process (a subreaper), so they are reaped here before the check.
bool WaitUntilGone(qint64 pid, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Runs real scripts from a private script root that the policy trusts.
class ScriptEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_TRUE(root.valid);
        capturedMessages.clear();
        previousHandler = qInstallMessageHandler(CaptureMessage);
        engine = std::make_unique<ScriptEngine>();
        finished = std::make_unique<QSignalSpy>(engine.get(), &ScriptEngine::ScriptFinished);
        errors = std::make_unique<QSignalSpy>(engine.get(), &ScriptEngine::ScriptError);
    }

    void TearDown() override
    {
        finished.reset();
        errors.reset();
        engine.reset();
        qInstallMessageHandler(previousHandler);
    }

    ScriptRequest Tool(const QStringList& args, int returnType = ScriptRequest::Json, int timeout = 10000) const
    {
        ScriptRequest request;
        request.name = "tool";
        request.command = "python3";
        request.path = root.tool;
        request.args = args;
        request.timeout = timeout;
        request.returnType = returnType;
        request.enabled = true;
        return request;
    }

    // Waits until this many runs ended, either way; bounded.
    bool WaitForRuns(int runs, int ms = 10000)
    {
        const QDeadlineTimer deadline(ms);
        while (finished->count() + errors->count() < runs && !deadline.hasExpired())
            QTest::qWait(10);
        return finished->count() + errors->count() >= runs;
    }

    QJsonObject FinishedJson(int index) const
    {
        return QJsonDocument::fromJson(finished->at(index).at(1).toByteArray()).object();
    }

    // The script and grandchild pids that the "spawn" action writes once both run.
    static QList<qint64> WaitForSpawnedPids(const QString& pidFile)
    {
        const QDeadlineTimer deadline(5000);
        while (!QFile::exists(pidFile) && !deadline.hasExpired())
            QTest::qWait(20);
        QFile file(pidFile);
        QList<qint64> pids;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& pid : file.readAll().split(' '))
                pids.append(pid.toLongLong());
        return pids;
    }

    TestScriptRoot root;
    QtMessageHandler previousHandler = nullptr;
    std::unique_ptr<ScriptEngine> engine;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> errors;
};

struct OutputCase {
    const char* label;
    QStringList args;
    int returnType;
    QVariant result;
    bool success;
    const char* logged;
};

class ScriptOutput : public ScriptEngineTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ScriptOutput, BecomesTheResult)
{
    const OutputCase& c = GetParam();
    ASSERT_TRUE(engine->RunAsyncScript(Tool(c.args, c.returnType), "T", "7"));
    ASSERT_TRUE(WaitForRuns(1));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(finished->at(0).at(1), c.result);
    EXPECT_EQ(finished->at(0).at(2).toBool(), c.success);
    if (*c.logged)
        EXPECT_TRUE(Logged(c.logged)) << capturedMessages.join('\n').toStdString();
}

const QByteArray kEmptyObject = QJsonDocument(QJsonObject()).toJson(QJsonDocument::Indented);

INSTANTIATE_TEST_SUITE_P(
    Engine, ScriptOutput,
    ::testing::Values(
        OutputCase{"json", {"json"}, 0, QJsonDocument(QJsonObject{{"value", "7"}}).toJson(), true, ""},
        OutputCase{"nothing", {"literal", ""}, 0, kEmptyObject, false, "Invalid JSON from script:"},
        OutputCase{"two objects", {"literal", "{\"a\":1}{\"b\":2}"}, 0, kEmptyObject, false,
                   "Invalid JSON from script:"},
        OutputCase{"array", {"literal", "[1,2]"}, 0, kEmptyObject, false, "Invalid JSON from script:"},
        OutputCase{"exit 3", {"fail-literal", "{\"a\":1}"}, 0, kEmptyObject, false, "Script exited with code: 3"},
        OutputCase{"string", {"literal", "  42\n"}, 1, QString("42"), true, ""},
        OutputCase{"number", {"literal", "  42\n"}, 2, QString("42"), true, ""},
        OutputCase{"raw", {"literal", "  42\n"}, 3, QString("  42\n"), true, ""},
        OutputCase{"string exit 3", {"fail-literal", "  42\n"}, 1, QString("42"), false, ""},
        OutputCase{"unknown type", {"literal", "42"}, 9, QVariant(), true, ""}),
    [](const auto& info) {
        QString name = info.param.label;
        return name.replace(' ', '_').toStdString();
    });

TEST_F(ScriptEngineTest, RunGetsPathValueWorkingDirectoryAndFixedEnvironment)
{
    ScriptRequest request = Tool({"describe", "", "extra"});
    ASSERT_TRUE(engine->RunAsyncScript(request, "T", "hello world"));
    ASSERT_TRUE(WaitForRuns(1));
    ASSERT_EQ(finished->count(), 1);

    const QJsonObject report = FinishedJson(0);
    EXPECT_EQ(report.value("argv").toArray(),
              (QJsonArray{"describe", "", "extra", "--value", "hello world"}));
    EXPECT_EQ(report.value("cwd").toString(), root.scripts);
    EXPECT_EQ(report.value("env").toObject().keys(), (QStringList{"LANG", "LC_ALL", "PATH"}));
    EXPECT_EQ(report.value("pgid").toInt(), report.value("pid").toInt());

    const auto run = finished->at(0).at(0).value<ScriptRequest>();
    EXPECT_EQ(run.variable, "T");
    EXPECT_EQ(run.value, QVariant(QString("hello world")));
    EXPECT_EQ(run.args, (QStringList{"describe", "", "extra", "--value", "hello world"}));
    EXPECT_EQ(ProcessPolicy::TrackedCount(), 0);
}

TEST_F(ScriptEngineTest, ProgramWithoutScriptPathGetsAnEmptyFirstArgument)
{
    ScriptRequest request;
    request.name = "echo";
    request.command = root.echo;
    request.returnType = ScriptRequest::Raw;
    request.enabled = true;
    ASSERT_TRUE(engine->RunAsyncScript(request, "T", "7"));
    ASSERT_TRUE(WaitForRuns(1));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(finished->at(0).at(1).toString(), " --value 7\n");
    EXPECT_TRUE(Logged("cwd: \"\""));
}

TEST_F(ScriptEngineTest, RunsStartOneAfterAnotherInRequestOrder)
{
    for (const QString value : {"a", "b", "c"})
        ASSERT_TRUE(engine->RunAsyncScript(Tool({"sleep", "0.2"}, ScriptRequest::String), "T", value));
    EXPECT_TRUE(Logged("queue_size: 3"));
    ASSERT_TRUE(WaitForRuns(3));
    ASSERT_EQ(finished->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(finished->at(i).at(1).toString(), QString(QChar('a' + i)));
}

TEST_F(ScriptEngineTest, TimeoutKillsTheScriptAndItsProcessGroup)
{
    const QString pidFile = root.Path() + "/pids";
    ASSERT_TRUE(engine->RunAsyncScript(Tool({"spawn", pidFile}, ScriptRequest::String, 1500), "T", "1"));

    const QList<qint64> pids = WaitForSpawnedPids(pidFile);
    ASSERT_EQ(pids.size(), 2);
    const qint64 script = pids[0];
    const qint64 grandchild = pids[1];
    ASSERT_EQ(::kill(static_cast<pid_t>(grandchild), 0), 0);

    ASSERT_TRUE(WaitForRuns(1));
    ASSERT_EQ(errors->count(), 1);
    EXPECT_EQ(errors->at(0).at(1).value<QProcess::ProcessError>(), QProcess::Timedout);
    EXPECT_EQ(errors->at(0).at(0).value<ScriptRequest>().value, QVariant(QString("1")));
    EXPECT_TRUE(WaitUntilGone(script));
    EXPECT_TRUE(WaitUntilGone(grandchild));
    EXPECT_EQ(ProcessPolicy::TrackedCount(), 0);
}

TEST_F(ScriptEngineTest, DestroyingTheEngineKillsItsRunningScript)
{
    const QString pidFile = root.Path() + "/pids";
    ASSERT_TRUE(engine->RunAsyncScript(Tool({"spawn", pidFile}, ScriptRequest::String, 30000), "T", "1"));
    const QList<qint64> pids = WaitForSpawnedPids(pidFile);
    ASSERT_EQ(pids.size(), 2);

    engine.reset();
    EXPECT_TRUE(WaitUntilGone(pids[0]));
    EXPECT_TRUE(WaitUntilGone(pids[1]));
    EXPECT_EQ(ProcessPolicy::TrackedCount(), 0);
}

class OutputFlood : public ScriptEngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OutputFlood, OfTwoMebibytesIsStopped)
{
    ASSERT_TRUE(engine->RunAsyncScript(Tool({"flood", GetParam(), "2097152"}, ScriptRequest::Raw, 20000), "T", "1"));
    ASSERT_TRUE(WaitForRuns(1, 15000));
    ASSERT_EQ(errors->count(), 1);
    EXPECT_EQ(errors->at(0).at(1).value<QProcess::ProcessError>(), QProcess::Crashed);
    EXPECT_TRUE(Logged("Script output exceeded the limit; stopping it"));
    EXPECT_EQ(ProcessPolicy::TrackedCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, OutputFlood, ::testing::Values("stdout", "stderr"));

TEST_F(ScriptEngineTest, MissingOrNonPositiveTimeoutMeansTheDefault)
{
    const struct {
        QVariant configured;
        int expected;
    } cases[] = {{QVariant(), 3000}, {0, 3000}, {-5, 3000}, {250, 250}, {"1200", 1200}};
    for (const auto& c : cases) {
        QVariantMap config{{"ScriptCommand", "python3"}};
        if (c.configured.isValid())
            config.insert("ScriptTimeout", c.configured);
        EXPECT_EQ(ScriptRequest::FromConfig(config, "n").timeout, c.expected) << c.configured.toString().toStdString();
    }

    // A record that still carries 0 runs under the default instead of expiring at once.
    ASSERT_TRUE(engine->RunAsyncScript(Tool({"sleep", "0.3"}, ScriptRequest::String, 0), "T", "ok"));
    ASSERT_TRUE(WaitForRuns(1));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(finished->at(0).at(1).toString(), "ok");
}

TEST_F(ScriptEngineTest, RecordFromConfigReadsEveryKey)
{
    const QVariantMap config{{"ScriptName", "ignored"},      {"ScriptCommand", "python3"},
                             {"ScriptArgs", QStringList{"a", "", "b"}}, {"ScriptPath", "/x.py"},
                             {"ScriptTimeout", 900},         {"ScriptReturnType", 2},
                             {"ScriptEnabled", true}};
    const ScriptRequest request = ScriptRequest::FromConfig(config, "P::T");
    EXPECT_EQ(request.name, "P::T");
    EXPECT_EQ(request.command, "python3");
    EXPECT_EQ(request.args, (QStringList{"a", "b"}));
    EXPECT_EQ(request.path, "/x.py");
    EXPECT_EQ(request.timeout, 900);
    EXPECT_EQ(request.returnType, 2);
    EXPECT_TRUE(request.enabled);
    EXPECT_TRUE(request.variable.isEmpty());
    EXPECT_FALSE(ScriptRequest::FromConfig({}, "n").enabled);
}

TEST_F(ScriptEngineTest, RefusedOrUnstartableLaunchFailsToStartAndTheQueueMovesOn)
{
    ScriptRequest shell = Tool({"json"});
    shell.command = "bash";
    ScriptRequest outside = Tool({"json"});
    outside.path = root.Path() + "/elsewhere.py";
    QFile::copy(root.tool, outside.path);
    // Trusted by the policy, but the system cannot execute it.
    ScriptRequest unstartable = Tool({"json"});
    unstartable.command = root.scripts + "/not-executable";
    unstartable.path.clear();
    QFile::copy(root.tool, unstartable.command);
    QFile::setPermissions(unstartable.command, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    ASSERT_TRUE(engine->RunAsyncScript(shell, "T", "1"));
    ASSERT_TRUE(engine->RunAsyncScript(outside, "T", "2"));
    ASSERT_TRUE(engine->RunAsyncScript(unstartable, "T", "3"));
    ASSERT_TRUE(engine->RunAsyncScript(Tool({"json"}), "T", "4"));
    ASSERT_TRUE(WaitForRuns(4));
    ASSERT_EQ(errors->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(errors->at(i).at(1).value<QProcess::ProcessError>(), QProcess::FailedToStart);
        EXPECT_EQ(errors->at(i).at(0).value<ScriptRequest>().value, QVariant(QString::number(i + 1)));
    }
    EXPECT_TRUE(Logged("'bash' is a shell; programs are started directly"));
    EXPECT_TRUE(Logged("is outside the allowed script directories"));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(FinishedJson(0).value("value").toString(), "4");
    EXPECT_EQ(ProcessPolicy::TrackedCount(), 0);
}

TEST_F(ScriptEngineTest, RegistrationKeepsTheFirstDefinition)
{
    ScriptRequest first = Tool({"literal", "first"}, ScriptRequest::String);
    ScriptRequest second = Tool({"literal", "second"}, ScriptRequest::String);
    ScriptRequest disabled = Tool({"json"});
    disabled.name = "off";
    disabled.enabled = false;
    engine->AddAsyncScript(first);
    engine->AddAsyncScript(second);
    engine->AddAsyncScript(disabled);
    EXPECT_TRUE(Logged("Skipped duplicate script registration: \"tool\""));

    EXPECT_FALSE(engine->RunAsyncScript("missing", "T", "1"));
    EXPECT_TRUE(Logged("Script not queued because no registered script matched: name: \"missing\" variable: \"T\""));
    EXPECT_FALSE(engine->RunAsyncScript("off", "T", "1"));
    EXPECT_TRUE(Logged("Script not queued because it is disabled:"));

    ASSERT_TRUE(engine->RunAsyncScript("tool", "T", "1"));
    ASSERT_TRUE(WaitForRuns(1));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(finished->at(0).at(1).toString(), "first");
}

TEST_F(ScriptEngineTest, CancelAllDropsRunsSilentlyAndLeavesTheEngineUsable)
{
    for (const QString value : {"a", "b"})
        ASSERT_TRUE(engine->RunAsyncScript(Tool({"sleep", "5"}, ScriptRequest::String), "T", value));
    QTest::qWait(200);
    engine->CancelAll();
    QTest::qWait(300);
    EXPECT_EQ(finished->count() + errors->count(), 0);
    EXPECT_EQ(ProcessPolicy::TrackedCount(), 0);

    ASSERT_TRUE(engine->RunAsyncScript(Tool({"literal", "again"}, ScriptRequest::String), "T", "c"));
    ASSERT_TRUE(WaitForRuns(1));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(finished->at(0).at(1).toString(), "again");
}

TEST_F(ScriptEngineTest, CancelAllRunningKillsTheChildrenOfEveryEngine)
{
    const QString pidFile = root.Path() + "/pids";
    ASSERT_TRUE(engine->RunAsyncScript(Tool({"spawn", pidFile}, ScriptRequest::String, 30000), "T", "1"));
    const QList<qint64> pids = WaitForSpawnedPids(pidFile);
    ASSERT_EQ(pids.size(), 2);

    ScriptEngine::CancelAllRunning();
    EXPECT_TRUE(WaitUntilGone(pids[0]));
    EXPECT_TRUE(WaitUntilGone(pids[1]));
    // The engine lets a script go once it has seen it end, an event that
    // may come after the process is gone.
    EXPECT_TRUE(TestSupport::WaitUntil([] { return ProcessPolicy::TrackedCount() == 0; }));
}

} // namespace

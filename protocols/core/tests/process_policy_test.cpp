#include "process_policy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets a private directory tree and leaves the policy unconfigured.
class ProcessPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcessPolicy::Configure({});
        ASSERT_TRUE(root.isValid());
        base = QDir(root.path()).canonicalPath();
    }
    void TearDown() override { ProcessPolicy::Configure({}); }

    QString MakeDir(const QString& relative, QFileDevice::Permissions permissions = OwnerOnlyDir)
    {
        const QString path = base + "/" + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    }

    QString MakeProgram(const QString& dir, const QString& name,
                        QFileDevice::Permissions permissions = OwnerOnlyProgram)
    {
        const QString path = dir + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/usr/bin/python3\n");
        file.close();
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    }

    static void ConfigureChecks(QStringList trusted, QStringList scriptRoots = {})
    {
        ProcessPolicy::Settings settings;
        settings.enabled = true;
        settings.trustedExecutableDirs = std::move(trusted);
        settings.scriptRoots = std::move(scriptRoots);
        settings.maxOutputBytes = ProcessPolicy::kDefaultMaxOutputBytes;
        ProcessPolicy::Configure(settings);
    }

    static constexpr QFileDevice::Permissions OwnerOnlyDir =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    static constexpr QFileDevice::Permissions OwnerOnlyProgram = OwnerOnlyDir;

    QTemporaryDir root;
    QString base;
};

struct ShellCase {
    const char* program;
};

class ShellNames : public ProcessPolicyTest, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(ShellNames, AreRefusedBeforeAnyLookup)
{
    ConfigureChecks(ProcessPolicy::DefaultTrustedExecutableDirs());
    const QString program = GetParam().program;
    const auto plan = ProcessPolicy::PlanProgramLaunch(program);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.error, QString("'%1' is a shell; programs are started directly").arg(program));
    EXPECT_TRUE(plan.program.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Policy, ShellNames,
                         ::testing::Values(ShellCase{"bash"}, ShellCase{"/bin/BASH"}, ShellCase{"pwsh.exe"},
                                           ShellCase{"sh"}, ShellCase{"/usr/bin/zsh"}, ShellCase{"cmd.exe"}));

TEST_F(ProcessPolicyTest, LinkToAShellUnderAnotherNameIsRefused)
{
    const QString tools = MakeDir("tools");
    ASSERT_TRUE(QFile::link("/bin/bash", tools + "/formatter"));
    ConfigureChecks({tools, "/usr/bin", "/bin"});

    EXPECT_EQ(ProcessPolicy::PlanProgramLaunch("formatter").error, "'formatter' resolves to a shell");
    EXPECT_EQ(ProcessPolicy::PlanProgramLaunch(tools + "/formatter").error,
              QString("'%1/formatter' resolves to a shell").arg(tools));
}

TEST_F(ProcessPolicyTest, ProgramChecksRefuseWithTheirMessages)
{
    const QString tools = MakeDir("tools");
    const QString tools2 = MakeDir("tools2");
    const QString shared = MakeDir("shared", OwnerOnlyDir | QFileDevice::WriteGroup | QFileDevice::ReadGroup);
    const QString outside = MakeProgram(tools2, "x");
    const QString inShared = MakeProgram(shared, "y");
    const QString worldWritable =
        MakeProgram(tools, "w", OwnerOnlyProgram | QFileDevice::WriteOther | QFileDevice::ReadOther);
    ConfigureChecks({tools, shared, base + "/missing"});

    const struct {
        QString program;
        QString error;
    } cases[] = {
        {"absent", "'absent' was not found in the trusted program directories"},
        {base + "/nope", QString("'%1/nope' is not an existing program").arg(base)},
        {tools, QString("'%1' is not an existing program").arg(tools)},
        // The trusted prefix must be followed by a slash: tools does not admit tools2.
        {outside, QString("'%1' resolves outside the trusted program directories").arg(outside)},
        {inShared, QString("'%1' or its directory is writable by group or others").arg(inShared)},
        {worldWritable, QString("'%1' or its directory is writable by group or others").arg(worldWritable)},
    };
    for (const auto& c : cases) {
        const auto plan = ProcessPolicy::PlanProgramLaunch(c.program);
        EXPECT_FALSE(plan.ok) << c.program.toStdString();
        EXPECT_EQ(plan.error, c.error);
    }
}

TEST_F(ProcessPolicyTest, AcceptsTrustedProgramsByCanonicalPath)
{
    const QString tools = MakeDir("tools");
    const QString program = MakeProgram(tools, "reader");
    const QString roots = MakeDir("scripts");
    const QString rootProgram = MakeProgram(roots, "helper");
    const QString single = MakeDir("single");
    const QString admitted = MakeProgram(single, "only");
    const QString sibling = MakeProgram(single, "other");
    ConfigureChecks({base + "/does-not-exist", tools}, {roots, admitted});

    const struct {
        QString program;
        bool ok;
        QString result;
    } cases[] = {
        {"reader", true, program},
        {tools + "/../tools/reader", true, program},
        {rootProgram, true, rootProgram},  // programs inside script roots are accepted
        {admitted, true, admitted},        // a root that names one file admits exactly it
        {sibling, false, QString()},
    };
    for (const auto& c : cases) {
        const auto plan = ProcessPolicy::PlanProgramLaunch(c.program);
        EXPECT_EQ(plan.ok, c.ok) << c.program.toStdString() << " " << plan.error.toStdString();
        EXPECT_EQ(plan.program, c.result);
        EXPECT_EQ(plan.error.isEmpty(), c.ok);
    }
}

TEST_F(ProcessPolicyTest, PythonFallsBackToPython3InAnyLetterCase)
{
    const QString tools = MakeDir("tools");
    const QString python3 = MakeProgram(tools, "python3");
    ConfigureChecks({tools});

    for (const QString name : {"python", "Python", "PYTHON"}) {
        const auto plan = ProcessPolicy::PlanScriptLaunch(name, QString());
        EXPECT_TRUE(plan.ok) << plan.error.toStdString();
        EXPECT_EQ(plan.program, python3);
    }
    EXPECT_EQ(ProcessPolicy::PlanScriptLaunch("ruby", QString()).error,
              "'ruby' was not found in the trusted program directories");
}

TEST_F(ProcessPolicyTest, ScriptChecksComeBeforeTheProgram)
{
    const QString tools = MakeDir("tools");
    MakeProgram(tools, "runner");
    const QString roots = MakeDir("scripts");
    const QString good = MakeProgram(roots, "good.py", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString shared = MakeProgram(roots, "shared.py",
                                       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteGroup);
    const QString elsewhere = MakeProgram(MakeDir("elsewhere"), "x.py");
    ConfigureChecks({tools}, {roots});

    const struct {
        QString script;
        QString error;
    } cases[] = {
        {good, QString()},
        {QString(), QString()},  // an empty script path skips every script check
        {base + "/scripts/../scripts/missing.py", QString("script '%1/scripts/../scripts/missing.py' does not exist").arg(base)},
        {elsewhere, QString("script '%1' is outside the allowed script directories").arg(elsewhere)},
        {shared, QString("script '%1' is writable by group or others").arg(shared)},
    };
    for (const auto& c : cases) {
        const auto plan = ProcessPolicy::PlanScriptLaunch("runner", c.script);
        EXPECT_EQ(plan.error, c.error) << c.script.toStdString();
        EXPECT_EQ(plan.ok, c.error.isEmpty());
    }
    // A refused script wins over a refused program.
    EXPECT_EQ(ProcessPolicy::PlanScriptLaunch("bash", elsewhere).error,
              QString("script '%1' is outside the allowed script directories").arg(elsewhere));
}

TEST_F(ProcessPolicyTest, UnconfiguredPolicyLooksAtNothing)
{
    const auto absolute = ProcessPolicy::PlanProgramLaunch("/no/such/program");
    EXPECT_TRUE(absolute.ok);
    EXPECT_EQ(absolute.program, "/no/such/program");

    const auto relative = ProcessPolicy::PlanProgramLaunch("no-such-program-here");
    EXPECT_TRUE(relative.ok);
    EXPECT_EQ(relative.program, "no-such-program-here");

    const auto shell = ProcessPolicy::PlanScriptLaunch("bash", "/no/such/script.py");
    EXPECT_TRUE(shell.ok);
    EXPECT_TRUE(shell.program.endsWith("/bash"));
}

TEST_F(ProcessPolicyTest, DefaultDirectoriesAndFixedEnvironment)
{
    const QStringList defaults = ProcessPolicy::DefaultTrustedExecutableDirs();
    const QStringList expected = {"/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/sbin", "/opt/homebrew/bin",
                                  QCoreApplication::applicationDirPath()};
    EXPECT_EQ(defaults, expected);

    ConfigureChecks(defaults + QStringList{"/opt/extra"});
    const QProcessEnvironment environment = ProcessPolicy::FixedEnvironment();
    QStringList keys = environment.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"LANG", "LC_ALL", "PATH"}));
    EXPECT_EQ(environment.value("PATH"), "/usr/bin:/usr/local/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:"
                                             + QCoreApplication::applicationDirPath() + ":/opt/extra");
    EXPECT_EQ(environment.value("LANG"), "C.UTF-8");
    EXPECT_EQ(environment.value("LC_ALL"), "C.UTF-8");
}

TEST_F(ProcessPolicyTest, PreparedChildLeadsItsOwnSessionWithTheFixedEnvironment)
{
    ConfigureChecks(ProcessPolicy::DefaultTrustedExecutableDirs());
    const auto plan = ProcessPolicy::PlanProgramLaunch("python3");
    ASSERT_TRUE(plan.ok) << plan.error.toStdString();

    QProcess child;
    ProcessPolicy::PrepareChild(child);
    child.start(plan.program, {"-c", "import json, os; print(json.dumps({'pid': os.getpid(), "
                                     "'pgid': os.getpgid(0), 'sid': os.getsid(0), 'env': dict(os.environ)}))"});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    const int pid = report.value("pid").toInt();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(report.value("pgid").toInt(), pid);
    EXPECT_EQ(report.value("sid").toInt(), pid);
    QStringList keys = report.value("env").toObject().keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"LANG", "LC_ALL", "PATH"}));
}

TEST_F(ProcessPolicyTest, TrackingIgnoresIdsBelowOne)
{
    const int before = ProcessPolicy::TrackedCount();
    ProcessPolicy::TrackProcess(0);
    ProcessPolicy::TrackProcess(-5);
    ProcessPolicy::KillProcessTree(0);
    EXPECT_EQ(ProcessPolicy::TrackedCount(), before);

    QProcess child;
    ProcessPolicy::PrepareChild(child);
    child.start("/usr/bin/sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted(5000));
    const qint64 pid = child.processId();
    ProcessPolicy::TrackProcess(pid);
    EXPECT_EQ(ProcessPolicy::TrackedCount(), before + 1);

    // Killing every tracked child leaves the set to its owners.
    ProcessPolicy::KillAllTracked();
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(ProcessPolicy::TrackedCount(), before + 1);
    ProcessPolicy::UntrackProcess(pid);
    EXPECT_EQ(ProcessPolicy::TrackedCount(), before);
}

} // namespace

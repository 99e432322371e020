#include "process_policy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <mutex>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ProcessPolicy {
namespace {

std::mutex& StateMutex()
{
    static std::mutex mutex;
    return mutex;
}

Settings& StateSettings()
{
    static Settings settings;
    return settings;
}

QSet<qint64>& TrackedIds()
{
    static QSet<qint64> ids;
    return ids;
}

// Runs in the child between fork and exec. A parent that died before the
// signal was armed is caught by the changed parent id.
void SetParentDeathSignal(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
}

LaunchPlan Refuse(const QString& error)
{
    return LaunchPlan{false, QString(), error};
}

LaunchPlan Accept(const QString& program)
{
    return LaunchPlan{true, program, QString()};
}

bool IsShell(const QString& name)
{
    static const QSet<QString> shells = {
        "sh",  "bash", "dash", "zsh", "fish", "csh", "tcsh", "ksh", "ash", "cmd", "cmd.exe",
        "powershell", "powershell.exe", "pwsh", "pwsh.exe"};
    return shells.contains(QFileInfo(name).fileName().toLower());
}

bool IsInsideAny(const QString& path, const QStringList& dirs)
{
    for (const QString& dir : dirs) {
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (canonical.isEmpty())
            continue;
        if (path == canonical || path.startsWith(canonical + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool WritableByGroupOrOthers(const QString& path)
{
    const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
    return permissions.testAnyFlags(QFileDevice::WriteGroup | QFileDevice::WriteOther);
}

LaunchPlan CheckProgram(const QString& program, const Settings& settings)
{
    if (IsShell(program))
        return Refuse(QStringLiteral("'%1' is a shell; programs are started directly").arg(program));

    const QString resolved = QDir::isRelativePath(program)
        ? QStandardPaths::findExecutable(program, settings.trustedExecutableDirs)
        : program;
    if (resolved.isEmpty())
        return Refuse(QStringLiteral("'%1' was not found in the trusted program directories").arg(program));

    const QFileInfo resolvedInfo(resolved);
    const QString canonical = resolvedInfo.canonicalFilePath();
    if (canonical.isEmpty() || !resolvedInfo.isFile())
        return Refuse(QStringLiteral("'%1' is not an existing program").arg(resolved));

    if (IsShell(canonical))
        return Refuse(QStringLiteral("'%1' resolves to a shell").arg(program));

    if (!IsInsideAny(canonical, settings.trustedExecutableDirs) && !IsInsideAny(canonical, settings.scriptRoots))
        return Refuse(QStringLiteral("'%1' resolves outside the trusted program directories").arg(canonical));

    if (WritableByGroupOrOthers(canonical) || WritableByGroupOrOthers(QFileInfo(canonical).absolutePath()))
        return Refuse(QStringLiteral("'%1' or its directory is writable by group or others").arg(canonical));

    return Accept(canonical);
}

bool IsPython(const QString& program)
{
    return program.compare(QLatin1String("python"), Qt::CaseInsensitive) == 0;
}

} // namespace

void Configure(const Settings& settings)
{
    std::lock_guard lock(StateMutex());
    StateSettings() = settings;
}

Settings Current()
{
    std::lock_guard lock(StateMutex());
    return StateSettings();
}

QStringList DefaultTrustedExecutableDirs()
{
    QStringList dirs = {"/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/sbin", "/opt/homebrew/bin"};
    const QString appDir = QCoreApplication::applicationDirPath();
    if (!appDir.isEmpty())
        dirs.append(appDir);
    return dirs;
}

LaunchPlan PlanProgramLaunch(const QString& program)
{
    const Settings settings = Current();
    if (settings.enabled)
        return CheckProgram(program, settings);
    if (!QDir::isRelativePath(program))
        return Accept(program);
    const QString found = QStandardPaths::findExecutable(program);
    return Accept(found.isEmpty() ? program : found);
}

LaunchPlan PlanScriptLaunch(const QString& program, const QString& script)
{
    const Settings settings = Current();
    if (!settings.enabled) {
        LaunchPlan plan = PlanProgramLaunch(program);
        if (plan.program == program && IsPython(program)) {
            const QString python3 = QStandardPaths::findExecutable(QStringLiteral("python3"));
            if (!python3.isEmpty())
                plan.program = python3;
        }
        return plan;
    }

    if (!script.isEmpty()) {
        const QString canonical = QFileInfo(script).canonicalFilePath();
        if (canonical.isEmpty())
            return Refuse(QStringLiteral("script '%1' does not exist").arg(script));
        if (!IsInsideAny(canonical, settings.scriptRoots))
            return Refuse(QStringLiteral("script '%1' is outside the allowed script directories").arg(canonical));
        if (WritableByGroupOrOthers(canonical))
            return Refuse(QStringLiteral("script '%1' is writable by group or others").arg(canonical));
    }

    const LaunchPlan plan = CheckProgram(program, settings);
    if (!plan.ok && IsPython(program))
        return CheckProgram(QStringLiteral("python3"), settings);
    return plan;
}

QProcessEnvironment FixedEnvironment()
{
    const Settings settings = Current();
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), settings.trustedExecutableDirs.join(QLatin1Char(':')));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
}

void PrepareChild(QProcess& process)
{
    if (Current().enabled)
        process.setProcessEnvironment(FixedEnvironment());
    // A session of its own makes the child lead a process group whose id is its
    // pid, so everything it spawns can be killed with one signal to the group.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setsid();
        SetParentDeathSignal(parent);
    });
}

void EndWithParent(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { SetParentDeathSignal(parent); });
}

void TrackProcess(qint64 pid)
{
    if (pid < 1)
        return;
    std::lock_guard lock(StateMutex());
    TrackedIds().insert(pid);
}

void UntrackProcess(qint64 pid)
{
    std::lock_guard lock(StateMutex());
    TrackedIds().remove(pid);
}

int TrackedCount()
{
    std::lock_guard lock(StateMutex());
    return static_cast<int>(TrackedIds().size());
}

void KillProcessTree(qint64 pid)
{
    if (pid < 1)
        return;
    // Errors are ignored: the group or the process may already be gone.
    ::kill(static_cast<pid_t>(-pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void KillAllTracked()
{
    QSet<qint64> ids;
    {
        std::lock_guard lock(StateMutex());
        ids = TrackedIds();
    }
    for (qint64 pid : ids)
        KillProcessTree(pid);
}

} // namespace ProcessPolicy

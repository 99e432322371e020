#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Which programs the service may start as child processes, and how those
// children are prepared, tracked and killed. Until Configure() installs
// settings with `enabled` set, the policy is permissive.
namespace ProcessPolicy {

// Standard output a running script may accumulate unread when no limit is
// configured (the service configures the same value explicitly).
inline constexpr qint64 kDefaultMaxOutputBytes = 1048576;

struct Settings {
    bool enabled = false;
    QStringList scriptRoots;
    QStringList trustedExecutableDirs;
    qint64 maxOutputBytes = 0;
};

struct LaunchPlan {
    bool ok = false;
    QString program;
    QString error;
};

void Configure(const Settings& settings);
Settings Current();

QStringList DefaultTrustedExecutableDirs();

LaunchPlan PlanProgramLaunch(const QString& program);
LaunchPlan PlanScriptLaunch(const QString& program, const QString& script);

QProcessEnvironment FixedEnvironment();
// The fixed environment when checks are in force, a process group of the
// child's own, and the parent-death signal of EndWithParent.
void PrepareChild(QProcess& process);
// The child gets SIGKILL when the thread that started it ends, the gateway
// killed with SIGKILL included, so that no child outlives the gateway. The
// signal follows the starting thread: a child must not outlive the thread
// (a protocol's worker) that started it.
void EndWithParent(QProcess& process);

void TrackProcess(qint64 pid);
void UntrackProcess(qint64 pid);
int TrackedCount();

void KillProcessTree(qint64 pid);
void KillAllTracked();

} // namespace ProcessPolicy

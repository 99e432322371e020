#include "runtime_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>

namespace runtime {

namespace {

const QString kLockFileName = QStringLiteral("runtime.lock");

QString LockFilePath(const QString& lockDirectory)
{
    return QDir(lockDirectory).filePath(kLockFileName);
}

// mkpath with mode 0755 for every directory it makes, whatever the umask.
void MakeReadableDirectory(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList missing;
    QString current = absolute;
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            break;
        current = parent;
    }
    constexpr QFile::Permissions kMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    for (const QString& directory : std::as_const(missing)) {
        if (!QDir().mkdir(directory))
            return;  // the lock attempt reports the failure
        QFile::setPermissions(directory, kMode);
    }
}

}  // namespace

RuntimeLock::RuntimeLock(const QString& lockDirectory)
{
    MakeReadableDirectory(lockDirectory);
    lockFile = std::make_unique<QLockFile>(LockFilePath(lockDirectory));
    lockFile->setStaleLockTime(0);
}

RuntimeLock::~RuntimeLock()
{
    Release();
}

bool RuntimeLock::TryAcquire()
{
    if (held)
        return true;
    held = lockFile->tryLock(0);
    return held;
}

void RuntimeLock::Release()
{
    if (!held)
        return;
    lockFile->unlock();
    held = false;
}

QString RuntimeLock::FailureDescription() const
{
    switch (lockFile->error()) {
    case QLockFile::NoError:
        return {};
    case QLockFile::LockFailedError: {
        const QString holder = HolderDescription();
        if (holder.isEmpty())
            return QStringLiteral("runtime lock is held or a stale lock cannot be removed");
        return QStringLiteral("another Korvane runtime is already running: %1").arg(holder);
    }
    case QLockFile::PermissionError:
        return QStringLiteral(
            "permission denied creating the runtime lock; check the runtime directory ownership and permissions");
    case QLockFile::UnknownError:
        return QStringLiteral("cannot create the runtime lock (filesystem error)");
    }
    return QStringLiteral("cannot acquire the runtime lock");
}

QString RuntimeLock::HolderDescription() const
{
    qint64 pid = 0;
    QString hostname;
    QString application;
    if (!lockFile->getLockInfo(&pid, &hostname, &application))
        return {};
    if (application.isEmpty())
        application = QStringLiteral("unknown");
    return QStringLiteral("%1 (pid %2)").arg(application).arg(pid);
}

std::optional<qint64> RuntimeLock::HolderPid(const QString& lockDirectory)
{
    QLockFile file(LockFilePath(lockDirectory));
    qint64 pid = 0;
    QString hostname;
    QString application;
    if (!file.getLockInfo(&pid, &hostname, &application) || pid <= 0)
        return std::nullopt;
    return pid;
}

bool IsProcessRunning(qint64 pid)
{
    // A pid beyond pid_t would wrap, possibly to a negative number that
    // names a process group or every process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

}  // namespace runtime

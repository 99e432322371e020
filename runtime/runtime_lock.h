#pragma once

#include <QString>

#include <memory>
#include <optional>

class QLockFile;

namespace runtime {

// The guarantee that one runtime at a time owns the machine configuration and
// the live protocols: an exclusive "runtime.lock" in the lock directory. A
// lock is never stale by age; it is taken over only when the process recorded
// in it no longer runs on this host.
class RuntimeLock {
public:
    // Creates the directory (and missing parents, readable by everyone so a
    // desktop user can see who holds the lock); does not lock.
    explicit RuntimeLock(const QString& lockDirectory);
    ~RuntimeLock();
    RuntimeLock(const RuntimeLock&) = delete;
    RuntimeLock& operator=(const RuntimeLock&) = delete;

    // One attempt without waiting; true when the lock is held afterwards.
    bool TryAcquire();
    void Release();
    bool IsHeld() const { return held; }

    // Why the last attempt failed, for people; empty when it did not.
    QString FailureDescription() const;
    // "<application> (pid N)" of the recorded holder, or empty.
    QString HolderDescription() const;

    // The process id recorded in lockDirectory/runtime.lock, when readable and
    // above 0.
    static std::optional<qint64> HolderPid(const QString& lockDirectory);

private:
    std::unique_ptr<QLockFile> lockFile;
    bool held = false;
};

// True when pid names a live process, also one of another user.
bool IsProcessRunning(qint64 pid);

}  // namespace runtime

#include "runtime_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <grp.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using runtime::IsProcessRunning;
using runtime::RuntimeLock;

namespace {

void WriteLockFile(const QString& directory, const QByteArray& content)
{
    QFile file(QDir(directory).filePath("runtime.lock"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The pid of a process that has ended.
qint64 EndedPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

constexpr uid_t kNobody = 65534;

// What check() returns where file permissions bind: root writes into any directory, so the check
// runs in a child process that dropped to nobody (as the suite runs in CI).
std::string AsNobody(const std::function<std::string()>& check)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                             ::setresuid(kNobody, kNobody, kNobody) == 0;
        const std::string answer = dropped ? check() : std::string("cannot become nobody");
        const bool written = ::write(pipe[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

}  // namespace

TEST(RuntimeLockTest, SecondHolderIsRefusedWithTheFirstHoldersNameUntilReleased)
{
    QTemporaryDir root;
    const QString directory = root.filePath("run/korvane");
    RuntimeLock first(directory);
    EXPECT_FALSE(first.IsHeld());
    ASSERT_TRUE(first.TryAcquire());
    EXPECT_TRUE(first.TryAcquire());  // already held
    EXPECT_EQ(first.FailureDescription(), QString());
    // A missing lock directory is made readable for every user.
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(directory).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);

    RuntimeLock second(directory);
    EXPECT_FALSE(second.TryAcquire());
    const QString expected = QStringLiteral("another Korvane runtime is already running: %1 (pid %2)")
                                 .arg(QCoreApplication::applicationName())
                                 .arg(QCoreApplication::applicationPid());
    EXPECT_EQ(second.FailureDescription(), expected);
    EXPECT_EQ(RuntimeLock::HolderPid(directory), QCoreApplication::applicationPid());

    first.Release();
    first.Release();
    EXPECT_FALSE(QFile::exists(QDir(directory).filePath("runtime.lock")));
    EXPECT_TRUE(second.TryAcquire());
}

TEST(RuntimeLockTest, LockOfAnEndedProcessIsTakenOverButALiveOneNeverIsHoweverOld)
{
    QTemporaryDir root;
    const qint64 ended = EndedPid();
    ASSERT_GT(ended, 0);
    WriteLockFile(root.path(), QStringLiteral("%1\nkv_runtime\n%2\n").arg(ended).arg(QSysInfo::machineHostName()).toUtf8());
    RuntimeLock lock(root.path());
    EXPECT_TRUE(lock.TryAcquire()) << lock.FailureDescription().toStdString();
    EXPECT_EQ(RuntimeLock::HolderPid(root.path()), QCoreApplication::applicationPid());
    lock.Release();

    // A live holder (this process) whose file dates from long ago.
    WriteLockFile(root.path(), QStringLiteral("%1\n%2\n%3\n")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QCoreApplication::applicationName(), QSysInfo::machineHostName())
                                   .toUtf8());
    QFile file(QDir(root.path()).filePath("runtime.lock"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addYears(-5), QFileDevice::FileModificationTime));
    file.close();
    RuntimeLock other(root.path());
    EXPECT_FALSE(other.TryAcquire());
    EXPECT_TRUE(other.FailureDescription().startsWith("another Korvane runtime is already running: "))
        << other.FailureDescription().toStdString();
}

TEST(RuntimeLockTest, DirectoryBelowARegularFileGivesTheFilesystemText)
{
    QTemporaryDir root;
    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RuntimeLock lock(root.filePath("file/run"));
    EXPECT_FALSE(lock.TryAcquire());
    EXPECT_EQ(lock.FailureDescription(), "cannot create the runtime lock (filesystem error)");
    EXPECT_EQ(RuntimeLock::HolderPid(root.filePath("file/run")), std::nullopt);
}

TEST(RuntimeLockTest, HolderPidNeedsAReadablePositivePid)
{
    QTemporaryDir root;
    EXPECT_EQ(RuntimeLock::HolderPid(root.path()), std::nullopt);
    for (const QByteArray& content : {QByteArray("0\napp\nhost\n"), QByteArray("-5\napp\nhost\n"),
                                      QByteArray("garbage\n")}) {
        WriteLockFile(root.path(), content);
        EXPECT_EQ(RuntimeLock::HolderPid(root.path()), std::nullopt) << content.toStdString();
    }
    WriteLockFile(root.path(), "4242\napp\nhost\n");
    EXPECT_EQ(RuntimeLock::HolderPid(root.path()), 4242);
}

TEST(RuntimeLockTest, ProcessLivenessByNullSignal)
{
    EXPECT_TRUE(IsProcessRunning(QCoreApplication::applicationPid()));
    EXPECT_TRUE(IsProcessRunning(1));
    EXPECT_FALSE(IsProcessRunning(EndedPid()));
    EXPECT_FALSE(IsProcessRunning(0));
    EXPECT_FALSE(IsProcessRunning(-1));
    // Would wrap to -1 (every process) as a pid_t.
    EXPECT_FALSE(IsProcessRunning(std::numeric_limits<quint32>::max()));
}

// A desktop user looks at a lock that a service running as another user holds: the null signal to
// the holder is refused (EPERM), and the holder counts as running all the same, so the lock is
// never taken for stale.
TEST(RuntimeLockTest, AnotherUsersLiveHolderCountsAsRunning)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user than the holder needs root";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadOther | QFile::ExeOther));
    const QString directory = root.filePath("run");
    RuntimeLock held(directory);
    ASSERT_TRUE(held.TryAcquire());
    const auto seenByNobody = [&directory] {
        const std::optional<qint64> holder = RuntimeLock::HolderPid(directory);
        if (!holder)
            return std::string("no holder recorded");
        const bool refused = ::kill(static_cast<pid_t>(*holder), 0) != 0 && errno == EPERM;
        return std::string(refused ? "signal refused, " : "signal allowed, ") +
               (IsProcessRunning(*holder) ? "running" : "not running");
    };
    EXPECT_EQ(AsNobody(seenByNobody), "signal refused, running");
}

TEST(RuntimeLockTest, PermissionDeniedForAnUnprivilegedUser)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        ASSERT_EQ(::chown(QFile::encodeName(root.path()).constData(), kNobody, kNobody), 0);
    ASSERT_TRUE(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::ExeOwner));
    const auto failure = [&root] {
        RuntimeLock lock(root.path());
        return lock.TryAcquire() ? std::string("acquired") : lock.FailureDescription().toStdString();
    };
    EXPECT_EQ(asRoot ? AsNobody(failure) : failure(),
              "permission denied creating the runtime lock; check the runtime directory ownership and permissions");
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

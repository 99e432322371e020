#include "termination_signals.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using runtime::TerminationSignals;

namespace {

// The pipes this process holds, as "pipe:[inode]" link targets.
QSet<QString> OpenPipes(const QString& fdDirectory = QStringLiteral("/proc/self/fd"))
{
    QSet<QString> pipes;
    const QStringList entries = QDir(fdDirectory).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QString target = QFile::symLinkTarget(QDir(fdDirectory).filePath(entry));
        if (target.contains("pipe:"))
            pipes.insert(target.mid(target.indexOf("pipe:")));
    }
    return pipes;
}

int OpenDescriptorCount()
{
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot).size());
}

}  // namespace

TEST(TerminationSignalsTest, SignalsBeforeTheLoopWakesGiveOneEmissionAndLaterOnesAnother)
{
    TerminationSignals termination;
    QSignalSpy spy(&termination, &TerminationSignals::terminationRequested);
    ASSERT_TRUE(termination.Install());
    ::raise(SIGTERM);
    ::raise(SIGINT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 1; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(spy.count(), 1);
    ::raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 2; }, 5000));
}

TEST(TerminationSignalsTest, FullPipeDropsBytesAndTheHandlerKeepsErrno)
{
    TerminationSignals termination;
    QSignalSpy spy(&termination, &TerminationSignals::terminationRequested);
    ASSERT_TRUE(termination.Install());
    // A pipe holds at most 64 KiB by default; later writes fail with EAGAIN.
    for (int i = 0; i < 70000; ++i)
        ::raise(SIGTERM);
    errno = EDOM;
    ::raise(SIGTERM);
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 1; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(spy.count(), 1);
}

TEST(TerminationSignalsTest, RepeatedInstallLeaksNoPipeAndChildrenInheritNone)
{
    const QSet<QString> before = OpenPipes();
    TerminationSignals termination;
    ASSERT_TRUE(termination.Install());
    const QSet<QString> ours = OpenPipes() - before;
    EXPECT_EQ(ours.size(), 1);  // both ends of one pipe
    const int descriptors = OpenDescriptorCount();
    ASSERT_TRUE(termination.Install());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);

    QSignalSpy spy(&termination, &TerminationSignals::terminationRequested);
    ::raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 5000));

    const QSet<QString> installed = OpenPipes() - before;
    QProcess child;
    child.start("/bin/sh", {"-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"});
    ASSERT_TRUE(child.waitForFinished(5000));
    const QStringList childLinks = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    for (const QString& pipe : installed)
        EXPECT_FALSE(childLinks.contains(pipe)) << pipe.toStdString();
}

TEST(TerminationSignalsTest, FailedInstallLeavesNothingBehind)
{
    const int descriptors = OpenDescriptorCount();
    struct rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(descriptors);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    TerminationSignals termination;
    const bool installed = termination.Install();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(installed);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(TerminationSignalsTest, AfterDestructionSigintHasItsDefaultAction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                TerminationSignals termination;
                termination.Install();
            }
            ::raise(SIGINT);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

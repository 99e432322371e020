// GoogleTest entry for tests that mount small file systems of their own: a
// private mount namespace, entered while the process still has one thread,
// then a QCoreApplication. Where that is refused (not root), the tests skip.
#include "private_mount.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

namespace {
bool g_ready = false;
}  // namespace

bool PrivateMountsReady()
{
    return g_ready;
}

int main(int argc, char** argv)
{
    g_ready = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

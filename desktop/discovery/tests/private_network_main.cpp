// Test entry of the socket tests: a network namespace with its own loopback
// and a private mount namespace (a test may hide programs under a tmpfs),
// entered while the process still has one thread, then a QCoreApplication.
#include "private_network.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
bool g_ready = false;
std::string g_startNamespace;
}

bool privateNetworkReady()
{
    return g_ready;
}

namespace {

std::string linkTarget(const char* path)
{
    char target[128] = {};
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

} // namespace

// Process 1 may be out of reach in a sandbox; then the namespace the test
// started in stands for the host's.
bool outsideTheHostNetwork()
{
    const std::string own = linkTarget("/proc/self/ns/net");
    const std::string init = linkTarget("/proc/1/ns/net");
    return !own.empty() && own != g_startNamespace && (init.empty() || own != init);
}

int main(int argc, char** argv)
{
    g_startNamespace = linkTarget("/proc/self/ns/net");
    g_ready = ::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              std::system("ip link set lo up") == 0;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

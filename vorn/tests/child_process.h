// Forked children for tests that run their exchange in a private network namespace.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace vorn_test {

// The child's wait status once it ends; nothing when it is still running at the limit, in which
// case it is killed and reaped.
inline std::optional<int> wait_for_child(pid_t child, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// Exit status of a forked child for a test that cannot run here (no namespaces, no tool).
constexpr int k_child_skip = 77;

// Runs the body in a forked child inside a new network namespace with loopback up, where the
// stack's standard ports are free, and returns the child's wait status (nothing when it ran past
// the limit). The body's result is the child's exit status; k_child_skip when the namespace
// cannot be made.
inline std::optional<int> run_in_private_network(const std::function<int()> &body, std::chrono::seconds limit)
{
    const pid_t child = fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
            _exit(k_child_skip);
        _exit(body());
    }
    return wait_for_child(child, limit);
}

}  // namespace vorn_test

// ListIdentity discovery by directed broadcast inside a private network namespace, so the
// broadcast never reaches a real interface. Runs in a forked child that creates the namespace
// with a veth pair; skipped where namespaces cannot be created.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "adapter_thread.h"
#include "child_process.h"
#include "fake_host.h"
#include "vorn/scanner.h"

using namespace vorn_test;

namespace {

enum ChildResult { FOUND = 0, NOT_FOUND = 1, WRONG_DEVICE = 2, ADAPTER_FAILED = 3 };

int discover_in_namespace()
{
    if (std::system("ip link add vorn0 type veth peer name vorn1 && "
                    "ip addr add 10.77.0.1/24 dev vorn0 && ip addr add 10.77.0.2/24 dev vorn1 && "
                    "ip link set vorn0 up && ip link set vorn1 up") != 0)
        return k_child_skip;
    // The namespace is private: the stack's own ports are free here.
    vorn_platform_host_init();
    vorn_adapter_config config{};
    config.product_name = "Namespace Adapter";
    AdapterThread adapter(config, 0);
    if (!adapter.started())
        return ADAPTER_FAILED;
    vorn_scanner *scanner = nullptr;
    vorn_scanner_create(&scanner);
    vorn_discover_options options{};
    options.subnet = ipv4(10, 77, 0, 0);
    options.prefix = 24;
    options.timeout_ms = 800;
    vorn_discovered_device devices[4]{};
    const int found = vorn_scanner_discover(scanner, &options, devices, 4);
    vorn_scanner_destroy(scanner);
    if (found != 1)
        return NOT_FOUND;
    return std::strcmp(devices[0].product_name, "Namespace Adapter") == 0 && devices[0].response_ms < 800
               ? FOUND
               : WRONG_DEVICE;
}

TEST(NamespaceDiscovery, DirectedBroadcastFindsTheAdapter)
{
    const std::optional<int> status = run_in_private_network(discover_in_namespace, std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "discovery in the namespace did not finish";
    ASSERT_TRUE(WIFEXITED(*status));
    if (WEXITSTATUS(*status) == k_child_skip)
        GTEST_SKIP() << "network namespaces with veth pairs are not available here";
    EXPECT_EQ(WEXITSTATUS(*status), FOUND);
}

}  // namespace

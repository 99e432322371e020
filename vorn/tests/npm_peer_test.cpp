// An independent EtherNet/IP client, the npm package st-ethernet-ip (one of the npm test peers
// installed before the tests run), opens a session with the adapter and reads and writes it, and
// opens implicit I/O to it on the standard ports inside a private network namespace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapter_thread.h"
#include "child_process.h"
#include "fake_host.h"
#include "loopback_host.h"
#include "npm_peers.h"
#include "shell_command.h"

using namespace vorn_test;

namespace {

std::string node_command(const std::string &script, const std::string &arguments)
{
    return "NODE_PATH='" KORVANE_NPM_MODULES "' timeout 60 node '" +
           std::string(VORN_NPM_PEER_DIR) + "/" + script + "' " + arguments + " 2>&1";
}

class NpmPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MissingNpmPeers(), ""); }
};

TEST_F(NpmPeer, StEthernetIpReadsAndWritesTheAdapter)
{
    use_loopback_host();
    vorn_adapter_config config{};
    config.product_name = "Peer Adapter";
    config.input_size = 8;
    config.output_size = 4;
    AdapterThread adapter(config, ipv4(127, 0, 0, 1));
    ASSERT_TRUE(adapter.started());
    adapter.input_pattern = 0x42;
    const uint16_t port = loopback_port(VORN_SOCKET_TCP, 44818);

    std::string output;
    const int status = run_shell(node_command("peer_check.js", std::to_string(port)), &output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\"vendor\":64218"), std::string::npos) << output;
    EXPECT_NE(output.find("\"name\":\"Peer Adapter\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"identityAllBytes\":27"), std::string::npos) << output;
    EXPECT_NE(output.find("\"inputSize\":8"), std::string::npos) << output;
    EXPECT_NE(output.find("\"input\":\"4242424242424242\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"writeStatus\":0"), std::string::npos) << output;
    EXPECT_NE(output.find("\"missingStatus\":20"), std::string::npos) << output;
    // Tag services and Unconnected Send are not served: refused at once with "service not supported".
    EXPECT_NE(output.find("\"tagStatus\":8"), std::string::npos) << output;
    EXPECT_NE(output.find("\"unconnectedSendStatus\":8"), std::string::npos) << output;
    EXPECT_EQ(adapter.last_output(), std::vector<uint8_t>({1, 2, 3, 4}));
}

enum ImplicitResult { EXCHANGED = 0, ADAPTER_FAILED = 1, PEER_FAILED = 2, NO_OUTPUT = 3 };

// The peer's standard path carries an electronic key and the configuration instance first; it
// leaves the O->T ID to the adapter and sends outputs only once inputs arrive.
TEST_F(NpmPeer, StEthernetIpExchangesImplicitIoBothWays)
{
    const std::string log_path = VORN_TEST_WORK_DIR "/implicit_check.log";
    const auto status = run_in_private_network(
        [&]() {
            vorn_platform_host_init();
            vorn_adapter_config config{};
            config.input_size = 8;
            config.output_size = 4;
            AdapterThread adapter(config, ipv4(127, 0, 0, 1));
            if (!adapter.started())
                return static_cast<int>(ADAPTER_FAILED);
            adapter.input_pattern = 0x42;
            std::string output;
            const int node_status = run_shell(node_command("implicit_check.js", ""), &output);
            FILE *log = std::fopen(log_path.c_str(), "w");
            if (log != nullptr) {
                std::fputs(output.c_str(), log);
                std::fclose(log);
            }
            if (node_status != 0 || output.find("\"input\":\"4242424242424242\"") == std::string::npos)
                return static_cast<int>(PEER_FAILED);
            return static_cast<int>(adapter.last_output() == std::vector<uint8_t>({1, 2, 3, 4}) ? EXCHANGED
                                                                                                 : NO_OUTPUT);
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the exchange in the namespace did not finish";
    ASSERT_TRUE(WIFEXITED(*status));
    if (WEXITSTATUS(*status) == k_child_skip)
        GTEST_SKIP() << "network namespaces are not available here";
    std::string log;
    run_shell("cat '" + log_path + "'", &log);
    EXPECT_EQ(WEXITSTATUS(*status), EXCHANGED) << log;
}

}  // namespace

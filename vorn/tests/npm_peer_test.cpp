// An independent EtherNet/IP client, the npm package st-ethernet-ip pinned by a lockfile and
// installed into the build tree, opens a session with the adapter and reads and writes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "adapter_thread.h"
#include "fake_host.h"
#include "loopback_host.h"
#include "shell_command.h"

using namespace vorn_test;
namespace fs = std::filesystem;

namespace {

// Installs the pinned client once per build tree.
bool install_peer(std::string *log)
{
    const fs::path work = VORN_NPM_WORK_DIR;
    fs::create_directories(work);
    for (const char *file : {"package.json", "package-lock.json"})
        fs::copy_file(fs::path(VORN_NPM_PEER_DIR) / file, work / file, fs::copy_options::overwrite_existing);
    if (fs::exists(work / "node_modules" / "st-ethernet-ip" / "package.json"))
        return true;
    return run_shell("cd '" + work.string() + "' && timeout 300 npm ci --no-audit --no-fund --loglevel=error 2>&1",
                     log) == 0;
}

TEST(NpmPeer, StEthernetIpReadsAndWritesTheAdapter)
{
    std::string output;
    if (run_shell("command -v node && command -v npm", &output) != 0)
        GTEST_SKIP() << "node and npm are not installed";
    std::string log;
    ASSERT_TRUE(install_peer(&log)) << log;

    use_loopback_host();
    vorn_adapter_config config{};
    config.product_name = "Peer Adapter";
    config.input_size = 8;
    config.output_size = 4;
    AdapterThread adapter(config, ipv4(127, 0, 0, 1));
    ASSERT_TRUE(adapter.started());
    adapter.input_pattern = 0x42;
    const uint16_t port = loopback_port(VORN_SOCKET_TCP, 44818);

    output.clear();
    const std::string command = "NODE_PATH='" + std::string(VORN_NPM_WORK_DIR) + "/node_modules' timeout 60 node '" +
                                std::string(VORN_NPM_PEER_DIR) + "/peer_check.js' " + std::to_string(port) + " 2>&1";
    const int status = run_shell(command, &output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\"vendor\":64218"), std::string::npos) << output;
    EXPECT_NE(output.find("\"name\":\"Peer Adapter\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"identityAllBytes\":27"), std::string::npos) << output;
    EXPECT_NE(output.find("\"inputSize\":8"), std::string::npos) << output;
    EXPECT_NE(output.find("\"input\":\"4242424242424242\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"writeStatus\":0"), std::string::npos) << output;
    EXPECT_NE(output.find("\"missingStatus\":20"), std::string::npos) << output;
    EXPECT_EQ(adapter.last_output(), std::vector<uint8_t>({1, 2, 3, 4}));
}

}  // namespace

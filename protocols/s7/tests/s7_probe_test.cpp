// s7_probe end to end: one process serves a simulated PLC, others write and read it through
// S7PlcConnection, and the server prints the written range.
#include <gtest/gtest.h>

#include "loopback_peer.h"
#include "npm_peer.h"

namespace {

std::string Probe(const std::string& arguments)
{
    std::string output;
    s7test::RunShell("timeout 20 '" + std::string(S7_PROBE_PATH) + "' " + arguments + " 2>&1", &output);
    return output;
}

TEST(S7Probe, ServesWritesAndReads)
{
    const std::string port = std::to_string(s7test::FreePort());
    // The server reads its stdin from a pipe that stays open until the test closes it.
    FILE* server = popen(("'" + std::string(S7_PROBE_PATH) + "' serve " + port + " DB:3:64 M:0:8 > '" +
                          std::string(S7_PROBE_WORK_DIR) + "/serve.out'")
                             .c_str(),
                         "w");
    ASSERT_NE(server, nullptr);
    std::string written;
    for (int attempt = 0; attempt < 100; ++attempt) {
        written = Probe("write 127.0.0.1 " + port +
                        " '{\"Area\":\"DB\",\"DbNumber\":3,\"Offset\":6,\"DataType\":\"DINT\"}' -5");
        if (written.find("\"code\":0") != std::string::npos)
            break;
        usleep(50000);  // the server is still starting
    }
    EXPECT_NE(written.find("{\"code\":0,\"text\":\"Success\"}"), std::string::npos) << written;
    const std::string read = Probe("read 127.0.0.1 " + port + " DB 3 4 6");
    EXPECT_NE(read.find("\"hex\":\"0000fffffffb\""), std::string::npos) << read;
    const std::string refused = Probe("read 127.0.0.1 " + port + " DB 4 0 1");
    EXPECT_NE(refused.find("\"code\":1048576"), std::string::npos) << refused;
    const std::string bad = Probe("write 127.0.0.1 " + port + " '{\"Area\":\"X\"}' 1");
    EXPECT_NE(bad.find("Area must be one of"), std::string::npos) << bad;
    pclose(server);
    std::string out;
    s7test::RunShell("cat '" + std::string(S7_PROBE_WORK_DIR) + "/serve.out'", &out);
    EXPECT_NE(out.find("{\"listening\":" + port + "}"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"area\":\"DB\",\"db\":3,\"length\":4,\"start\":6}"), std::string::npos) << out;
}

} // namespace

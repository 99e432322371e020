// Captures scanner-adapter traffic on the standard ports inside a private network namespace, with
// every request the adapter answers sent by hand besides, and has tshark's EtherNet/IP and CIP
// dissectors read it: every frame must dissect without a malformed-packet or error-level expert
// item. Skipped where tshark or namespaces are missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "adapter_thread.h"
#include "child_process.h"
#include "fake_host.h"
#include "peer_frames.h"
#include "raw_session.h"
#include "shell_command.h"
#include "vorn/scanner.h"

extern char **environ;

using namespace vorn_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Removes the capture folder however the test ends.
struct TemporaryFolder {
    fs::path path;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Requests the scanner never makes, each of which the adapter answers.
bool answer_every_request()
{
    RawSession client(ipv4(127, 0, 0, 1));
    bool ok = !client.exchange(hex("04 00 00 00 00000000 00000000 0000000000000000 00000000")).empty();
    ok = ok && !client.exchange(hex("63 00 00 00 00000000 00000000 0000000000000000 00000000")).empty();
    client.register_session();
    ok = ok && !client.exchange(hex("70 00 00 00 00000000 00000000 0000000000000000 00000000")).empty();
    const char *requests[] = {
        "01 02 20 01 24 01",                 // Identity, every attribute
        "01 02 20 F5 24 01",                 // TCP/IP Interface, every attribute
        "01 02 20 F6 24 01",                 // Ethernet Link, every attribute
        "01 02 20 06 24 01",                 // Connection Manager, every attribute
        "0E 03 20 F5 24 01 30 05",           // interface configuration
        "0E 03 20 F5 24 01 30 06",           // host name
        "0E 03 20 06 24 01 30 09",           // connection entry list
        "4C 03 91 04 54 61 67 31 01 00",     // Read Tag: not served
        "52 02 20 06 24 01 0A 0A 0800 0E 03 20 01 24 01 30 01 01 00 01 00",  // Unconnected Send
    };
    for (const char *request : requests)
        ok = ok && !client.request(hex(request)).empty();
    const Bytes keyed = forward_open(0, 7, 10, 18, 20000, hex("34 04 0000 0000 0000 00 00 20 04 24 97 2C 96 2C 64"));
    ok = ok && !client.request(keyed).empty();
    ok = ok && !client.request(forward_open(0, 8, 10, 18, 0xFFFFFFFF)).empty();
    return ok;
}

// One of every exchange the stack makes, on the standard ports.
bool exchange_everything()
{
    vorn_adapter_config config{};
    config.input_size = 16;
    config.output_size = 8;
    config.output_run_idle = 1;
    config.host_name = "gateway";  // odd lengths: each STRING needs its pad byte
    config.domain_name = "plant";
    AdapterThread adapter(config, ipv4(127, 0, 0, 1));
    vorn_scanner *scanner = nullptr;
    if (!adapter.started() || vorn_scanner_create(&scanner) != VORN_OK)
        return false;
    vorn_discover_options discover{};
    discover.subnet = ipv4(127, 0, 0, 1);
    discover.prefix = 32;
    discover.local_address = ipv4(127, 0, 0, 1);
    discover.timeout_ms = 1000;
    vorn_discovered_device device{};
    bool ok = vorn_scanner_discover(scanner, &discover, &device, 1) == 1;
    uint8_t input[16];
    uint16_t length = sizeof input;
    ok = ok && vorn_scanner_read_assembly(scanner, ipv4(127, 0, 0, 1), 100, input, &length, 1000) == VORN_OK;
    const uint8_t output[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ok = ok && vorn_scanner_write_assembly(scanner, ipv4(127, 0, 0, 1), 150, output, 8, 1000) == VORN_OK;
    vorn_implicit_params params{};
    params.target = ipv4(127, 0, 0, 1);
    params.ot_point = 150;
    params.to_point = 100;
    params.ot_size = 8;
    params.to_size = 16;
    params.ot_run_idle = 1;
    params.rpi_ms = 20;
    int index = -1;
    ok = ok && vorn_scanner_implicit_open(scanner, &params, &index) == VORN_OK;
    const auto end = Clock::now() + std::chrono::milliseconds(200);
    while (ok && Clock::now() < end) {
        vorn_scanner_poll(scanner);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ok = ok && vorn_scanner_implicit_close(scanner, index) == VORN_OK &&
         adapter.wait_for_event(VORN_IO_CONNECTION_CLOSED, std::chrono::milliseconds(1000));
    ok = ok && answer_every_request();
    vorn_scanner_destroy(scanner);
    return ok;
}

int capture_in_namespace(const std::string &capture)
{
    pid_t dumpcap = 0;
    const char *argv[] = {"dumpcap", "-q", "-i", "lo", "-f", "port 44818 or port 2222", "-w", capture.c_str(),
                          nullptr};
    if (posix_spawnp(&dumpcap, "dumpcap", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return k_child_skip;
    // dumpcap writes the file header once it captures.
    const auto ready_by = Clock::now() + std::chrono::seconds(10);
    while (!(fs::exists(capture) && fs::file_size(capture) > 0) && Clock::now() < ready_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vorn_platform_host_init();  // the namespace is private: the standard ports are free
    const bool ok = exchange_everything();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(dumpcap, SIGINT);
    int status = 0;
    waitpid(dumpcap, &status, 0);
    return ok ? 0 : 1;
}

TEST(TsharkCapture, ScannerAdapterTrafficDissectsCleanly)
{
    std::string output;
    if (run_shell("command -v tshark && command -v dumpcap", &output) != 0)
        GTEST_SKIP() << "tshark is not installed";
    char folder_template[] = "/tmp/vorn_capture_XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const TemporaryFolder folder{folder_template};
    const std::string capture = (folder.path / "vorn.pcapng").string();

    const std::optional<int> status =
        run_in_private_network([&]() { return capture_in_namespace(capture); }, std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the capture did not finish";
    ASSERT_TRUE(WIFEXITED(*status));
    if (WEXITSTATUS(*status) == k_child_skip)
        GTEST_SKIP() << "network namespaces or dumpcap are not available here";
    ASSERT_EQ(WEXITSTATUS(*status), 0) << "the exchange in the namespace failed";

    std::string protocols;
    ASSERT_EQ(run_shell("tshark -r '" + capture + "' -T fields -e frame.protocols", &protocols), 0) << protocols;
    std::string problems;
    ASSERT_EQ(run_shell("tshark -r '" + capture + "' -Y '_ws.malformed || _ws.expert.severity >= \"error\"'", &problems),
              0)
        << problems;
    EXPECT_NE(protocols.find("enip:cip"), std::string::npos) << protocols;
    EXPECT_NE(protocols.find("cipio"), std::string::npos) << protocols;
    EXPECT_NE(protocols.find("cipcm"), std::string::npos) << protocols;
    EXPECT_TRUE(problems.empty()) << problems;
}

}  // namespace

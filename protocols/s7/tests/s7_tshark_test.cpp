// Captures the S7 client and simulated PLC talking on port 102 inside a private network
// namespace and has tshark's TPKT, COTP and S7comm dissectors read it: every frame must dissect
// without a malformed-packet or error-level expert item. Skipped where tshark or namespaces are
// missing.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "loopback_peer.h"
#include "npm_peer.h"
#include "s7_pdu.h"
#include "s7_plc_connection.h"
#include "s7_plc_simulator.h"
#include "tcp_link.h"
#include "wire_bytes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Area = S7ValueCodec::Area;

namespace {

constexpr int kSkip = 77;

S7ValueCodec::TagLayout Layout(Area area, int db, int offset, const char* type, int bit = 0)
{
    S7ValueCodec::TagLayout layout;
    layout.area = area;
    layout.dbNumber = db;
    layout.offset = offset;
    layout.bit = bit;
    layout.dataType = QString::fromLatin1(type);
    layout.width = layout.dataType == "STRING" ? 12 : layout.dataType == "DWORD" ? 4 : 2;
    return layout;
}

// One of every exchange: each area and word length, refusals and an unknown function.
bool ExchangeEverything()
{
    S7PlcSimulator plc([] {});
    for (const Area area : {Area::I, Area::Q, Area::M, Area::T, Area::C})
        plc.AddArea(area, 0, 64);
    plc.AddArea(Area::DB, 1, 2048);
    if (!plc.Start("127.0.0.1", 102))
        return false;
    S7Config::Settings settings;
    settings.ip = "127.0.0.1";
    S7PlcConnection connection;
    bool ok = connection.Connect(settings).code == 0;
    QByteArray bytes;
    for (const Area area : {Area::DB, Area::I, Area::Q, Area::M, Area::T, Area::C})
        ok = ok && connection.Read(area, area == Area::DB ? 1 : 0, 1, 3, &bytes).code == 0;
    ok = ok && connection.Read(Area::DB, 1, 0, 1000, &bytes).code == 0;
    ok = ok && connection.Read(Area::DB, 2, 0, 1, &bytes).code != 0;
    ok = ok && connection.Write(Layout(Area::DB, 1, 10, "BOOL", 3), QByteArray(1, 0x08)).code == 0;
    ok = ok && connection.Write(Layout(Area::DB, 1, 20, "DWORD"), QByteArray(4, 0x11)).code == 0;
    ok = ok && connection.Write(Layout(Area::T, 0, 2, "WORD"), QByteArray(2, 0x22)).code == 0;
    ok = ok && connection.Write(Layout(Area::DB, 1, 40, "STRING"), QByteArray::fromHex("0a03616263")).code == 0;
    // A bit read, a multi-item read and a job of another function, sent as raw frames.
    const int fd = s7test::ConnectRaw(102);
    ok = ok && fd >= 0 && s7wire::SendAll(fd, s7wire::BuildConnectRequest(0x0100, 0x0102), 1000) == 0 &&
         !s7test::ReceiveSome(fd).empty();
    s7wire::ItemSpec bit;
    bit.wordLength = s7wire::kWordBit;
    bit.count = 1;
    bit.dbNumber = 1;
    bit.address = 83;
    ok = ok && s7wire::SendAll(fd, s7wire::BuildSetupRequest(1, 480), 1000) == 0 && !s7test::ReceiveSome(fd).empty();
    ok = ok && s7wire::SendAll(fd, s7wire::BuildReadRequest(2, bit), 1000) == 0 && !s7test::ReceiveSome(fd).empty();
    const auto multi = s7test::Bytes("03 00 00 2B 02 F0 80 32 01 00 00 00 05 00 1A 00 00 04 02 "
                                     "12 0A 10 02 00 03 00 01 84 00 00 50 12 0A 10 01 00 01 00 00 83 00 00 0B");
    // PLC stop, a function the simulated PLC does not offer.
    const auto control =
        s7test::Bytes("03 00 00 21 02 F0 80 32 01 00 00 00 08 00 10 00 00 29 00 00 00 00 00 09 50 5F 50 52 4F 47 52 41 4D");
    ok = ok && s7wire::SendAll(fd, multi, 1000) == 0 && !s7test::ReceiveSome(fd).empty();
    ok = ok && s7wire::SendAll(fd, control, 1000) == 0 && !s7test::ReceiveSome(fd).empty();
    close(fd);
    connection.Disconnect();
    plc.Stop();
    return ok;
}

int CaptureInNamespace(const std::string& capture)
{
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
        return kSkip;
    pid_t dumpcap = 0;
    const char* argv[] = {"dumpcap", "-q", "-i", "lo", "-f", "tcp port 102", "-w", capture.c_str(), nullptr};
    if (posix_spawnp(&dumpcap, "dumpcap", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return kSkip;
    const auto ready_by = Clock::now() + std::chrono::seconds(10);
    while (!(fs::exists(capture) && fs::file_size(capture) > 0) && Clock::now() < ready_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool ok = ExchangeEverything();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(dumpcap, SIGINT);
    int status = 0;
    waitpid(dumpcap, &status, 0);
    return ok ? 0 : 1;
}

TEST(S7Tshark, TrafficDissectsCleanly)
{
    std::string output;
    if (s7test::RunShell("command -v tshark && command -v dumpcap", &output) != 0)
        GTEST_SKIP() << "tshark is not installed";
    char folder_template[] = "/tmp/s7_capture_XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const fs::path folder = folder_template;
    const std::string capture = (folder / "s7.pcapng").string();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(CaptureInNamespace(capture));
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the capture did not finish";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkip)
        GTEST_SKIP() << "network namespaces or dumpcap are not available here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the exchange in the namespace failed";

    std::string protocols;
    ASSERT_EQ(s7test::RunShell("tshark -r '" + capture + "' -T fields -e frame.protocols 2>/dev/null", &protocols), 0);
    std::string problems;
    ASSERT_EQ(s7test::RunShell("tshark -r '" + capture +
                                   "' -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null",
                               &problems),
              0);
    std::string functions;
    s7test::RunShell("tshark -r '" + capture + "' -Y s7comm -T fields -e s7comm.header.rosctr -e s7comm.param.func "
                     "-e s7comm.data.returncode -e s7comm.header.errcls 2>/dev/null | sort -u",
                     &functions);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    EXPECT_NE(protocols.find("tpkt:cotp:s7comm"), std::string::npos) << protocols;
    EXPECT_TRUE(problems.empty()) << problems;
    EXPECT_NE(functions.find("0xf0"), std::string::npos) << functions;   // setup
    EXPECT_NE(functions.find("0x05"), std::string::npos) << functions;   // the refused item
    EXPECT_NE(functions.find("0x81"), std::string::npos) << functions;   // the refused function
}

} // namespace

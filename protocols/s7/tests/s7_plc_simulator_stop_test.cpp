// Stop while eight clients read and write the simulated PLC as fast as they can: Stop returns
// with no server thread left inside the area handler, and every client sees its link go.
// Built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "loopback_peer.h"
#include "s7_client.h"
#include "s7_pdu.h"
#include "s7_plc_simulator.h"
#include "s7_result.h"

namespace {

using Area = S7ValueCodec::Area;

TEST(S7PlcSimulatorStop, StopWhileEightClientsHammer)
{
    std::atomic<int> notices{0};
    S7PlcSimulator plc([&] { ++notices; });
    ASSERT_TRUE(plc.AddArea(Area::DB, 1, 4096));
    ASSERT_TRUE(plc.AddArea(Area::M, 0, 256));
    const std::uint16_t port = s7test::FreePort();
    ASSERT_TRUE(plc.Start("127.0.0.1", port));

    constexpr int kClients = 8;
    std::atomic<int> connected{0};
    std::atomic<int> exchanges{0};
    std::atomic<int> lost{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            s7wire::Client client;
            client.SetRemotePort(port);
            client.SetTimeouts(2000, 2000, 2000);
            if (client.ConnectTo("127.0.0.1", 0, 2) != s7wire::kOk)
                return;
            ++connected;
            std::vector<std::uint8_t> data(1000, static_cast<std::uint8_t>(c));
            for (int round = 0;; ++round) {
                const std::int32_t result =
                    round % 2 == 0
                        ? client.WriteArea(s7wire::kAreaDataBlock, 1, 100 * c, 1000, s7wire::kWordByte, data.data())
                        : client.ReadArea(s7wire::kAreaFlags, 0, 0, 256, s7wire::kWordByte, data.data());
                if (s7wire::IsLinkFailure(result)) {
                    ++lost;
                    return;
                }
                ++exchanges;
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((connected < kClients || exchanges < 200) && std::chrono::steady_clock::now() < deadline) {
        plc.TakeClientWrites();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(connected, kClients);
    plc.Stop();
    const int after_stop = exchanges;
    for (std::thread& thread : clients)
        thread.join();
    EXPECT_EQ(lost, kClients);
    EXPECT_LE(exchanges - after_stop, kClients);  // at most one answer in flight per client
    EXPECT_GT(notices, 0);
    // The memory stays usable after the server stopped.
    EXPECT_EQ(plc.Memory(Area::DB, 1).size(), 4096);
}

} // namespace

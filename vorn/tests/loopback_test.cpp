// Scanner against adapter on 127.0.0.1 through the real POSIX host table (fixed ports moved to
// free ones): ListIdentity, explicit assembly access, class-1 I/O and the scanner's watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "adapter_thread.h"
#include "loopback_fixture.h"
#include "fake_host.h"
#include "loopback_host.h"
#include "vorn/scanner.h"

using namespace vorn_test;
using Clock = std::chrono::steady_clock;

namespace {

const vorn_ipv4 k_loopback = ipv4(127, 0, 0, 1);
constexpr uint16_t k_input_size = 16;
constexpr uint16_t k_output_size = 8;

vorn_adapter_config adapter_config()
{
    vorn_adapter_config config{};
    config.product_name = "Loopback Adapter";
    config.serial_number = 0xC0FFEE;
    config.input_size = k_input_size;
    config.output_size = k_output_size;
    config.input_run_idle = 0;
    config.output_run_idle = 1;
    return config;
}

struct Arrivals {
    std::vector<Clock::time_point> times;
    std::vector<uint8_t> last;
};

vorn_implicit_params implicit_params(Arrivals *arrivals, uint32_t rpi_ms)
{
    vorn_implicit_params params{};
    params.target = k_loopback;
    params.ot_point = 150;
    params.to_point = 100;
    params.ot_size = k_output_size;
    params.to_size = k_input_size;
    params.ot_run_idle = 1;
    params.to_run_idle = 0;
    params.rpi_ms = rpi_ms;
    params.user = arrivals;
    params.on_data = [](vorn_ipv4, uint16_t, const uint8_t *data, uint16_t length, void *user) {
        auto *seen = static_cast<Arrivals *>(user);
        seen->times.push_back(Clock::now());
        seen->last.assign(data, data + length);
    };
    return params;
}

// Polls the scanner every millisecond for the given time.
void run_scanner(vorn_scanner *scanner, std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        ASSERT_EQ(vorn_scanner_poll(scanner), VORN_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class Loopback : public LoopbackAdapterTest {
protected:
    Loopback() : LoopbackAdapterTest(adapter_config()) {}
};

TEST_F(Loopback, ListIdentityFindsTheAdapter)
{
    vorn_discover_options options{};
    options.subnet = k_loopback;
    options.prefix = 32;
    options.timeout_ms = 2000;
    options.local_address = k_loopback;
    vorn_discovered_device device{};
    ASSERT_EQ(vorn_scanner_discover(scanner, &options, &device, 1), 1);
    EXPECT_EQ(device.address, k_loopback);
    EXPECT_EQ(device.vendor_id, 0xFADA);
    EXPECT_EQ(device.serial_number, 0xC0FFEEu);
    EXPECT_STREQ(device.product_name, "Loopback Adapter");
    EXPECT_LT(device.response_ms, 2000u);
}

TEST_F(Loopback, ExplicitReadAndWrite)
{
    adapter->input_pattern = 0x5A;
    uint8_t input[64];
    uint16_t length = sizeof input;
    ASSERT_EQ(vorn_scanner_read_assembly(scanner, k_loopback, 100, input, &length, 2000), VORN_OK);
    ASSERT_EQ(length, k_input_size);
    EXPECT_TRUE(std::all_of(input, input + length, [](uint8_t b) { return b == 0x5A; }));

    const uint8_t output[k_output_size] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(vorn_scanner_write_assembly(scanner, k_loopback, 150, output, sizeof output, 2000), VORN_OK);
    EXPECT_EQ(adapter->last_output(), std::vector<uint8_t>(output, output + sizeof output));
    EXPECT_EQ(vorn_scanner_write_assembly(scanner, k_loopback, 150, output, 0, 2000), VORN_OK);
    // An instance the adapter does not serve is a CIP error.
    length = sizeof input;
    EXPECT_EQ(vorn_scanner_read_assembly(scanner, k_loopback, 101, input, &length, 2000), VORN_ERR_PROTOCOL);

    vorn_assembly_discover_options options{};
    options.timeout_ms = 1000;
    vorn_assembly_info found[8];
    ASSERT_EQ(vorn_scanner_discover_assemblies(scanner, k_loopback, &options, found, 8), 3);
    EXPECT_EQ(found[0].instance, 100);
    EXPECT_EQ(found[0].size, k_input_size);
}

// Scanners that come and go must not use up the adapter's sixteen sessions.
TEST_F(Loopback, SessionsOfGoneScannersAreFreed)
{
    for (int round = 0; round < 24; ++round) {
        vorn_scanner *transient = nullptr;
        ASSERT_EQ(vorn_scanner_create(&transient), VORN_OK);
        uint8_t input[64];
        uint16_t length = sizeof input;
        EXPECT_EQ(vorn_scanner_read_assembly(transient, k_loopback, 100, input, &length, 2000), VORN_OK) << round;
        vorn_scanner_destroy(transient);
    }
}

TEST_F(Loopback, ImplicitIoExchangesAtTheRpiAndCloses)
{
    Arrivals arrivals;
    const vorn_implicit_params params = implicit_params(&arrivals, 20);
    int index = -1;
    ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
    ASSERT_TRUE(adapter->wait_for_event(VORN_IO_CONNECTION_OPENED, std::chrono::milliseconds(1000)));
    const uint8_t output[k_output_size] = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(vorn_scanner_implicit_write_ot(scanner, index, output, sizeof output), VORN_OK);
    adapter->input_pattern = 0x77;

    // About 25 arrivals take half a second; a loaded machine may take longer.
    const auto started = Clock::now();
    while (arrivals.times.size() < 25 && Clock::now() - started < std::chrono::seconds(3))
        run_scanner(scanner, std::chrono::milliseconds(5));
    ASSERT_EQ(arrivals.times.size(), 25u);
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.times.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(arrivals.times[i] - arrivals.times[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    EXPECT_GT(median, 15.0);
    EXPECT_LT(median, 26.0);
    EXPECT_EQ(arrivals.last, std::vector<uint8_t>(k_input_size, 0x77));
    EXPECT_EQ(adapter->last_output(), std::vector<uint8_t>(output, output + sizeof output));

    ASSERT_EQ(vorn_scanner_implicit_close(scanner, index), VORN_OK);
    EXPECT_TRUE(adapter->wait_for_event(VORN_IO_CONNECTION_CLOSED, std::chrono::milliseconds(1000)));
    const auto events = adapter->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), VORN_IO_CONNECTION_TIMEOUT), 0);
}

// Forward_Close frees the adapter's connection entry, so opening and closing more often than
// there are entries keeps working.
TEST_F(Loopback, RepeatedOpenAndCloseReusesConnectionEntries)
{
    for (int round = 0; round < 12; ++round) {
        Arrivals arrivals;
        const vorn_implicit_params params = implicit_params(&arrivals, 10);
        int index = -1;
        ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK) << round;
        const auto give_up = Clock::now() + std::chrono::seconds(1);
        while (arrivals.times.empty() && Clock::now() < give_up)
            run_scanner(scanner, std::chrono::milliseconds(5));
        EXPECT_FALSE(arrivals.times.empty()) << round;
        ASSERT_EQ(vorn_scanner_implicit_close(scanner, index), VORN_OK);
    }
    EXPECT_TRUE(adapter->wait_for_event(VORN_IO_CONNECTION_CLOSED, std::chrono::milliseconds(1000), 12));
    const auto events = adapter->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), VORN_IO_CONNECTION_TIMEOUT), 0);
}

TEST_F(Loopback, ScannerDropsTheConnectionWhenTheAdapterFallsSilent)
{
    Arrivals arrivals;
    const vorn_implicit_params params = implicit_params(&arrivals, 20);
    int index = -1;
    ASSERT_EQ(vorn_scanner_implicit_open(scanner, &params, &index), VORN_OK);
    const auto give_up = Clock::now() + std::chrono::seconds(2);
    while (arrivals.times.size() < 3 && Clock::now() < give_up)
        run_scanner(scanner, std::chrono::milliseconds(5));
    ASSERT_GE(arrivals.times.size(), 3u);
    adapter->stop();
    const auto stopped = Clock::now();
    while (vorn_scanner_implicit_write_ot(scanner, index, nullptr, 0) == VORN_OK &&
           Clock::now() - stopped < std::chrono::seconds(2)) {
        vorn_scanner_poll(scanner);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(vorn_scanner_implicit_write_ot(scanner, index, nullptr, 0), VORN_ERR_NOT_OPEN);
    // The limit at RPI 20 ms is 100 ms after the last datagram received.
    const auto silence =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - arrivals.times.back()).count();
    EXPECT_GE(silence, 99);
    EXPECT_LT(silence, 1000);
}

}  // namespace

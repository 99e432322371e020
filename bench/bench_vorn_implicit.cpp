// Class-1 implicit I/O between the vorn scanner and the vorn adapter on loopback at RPI 2 ms and
// 10 ms, with 1 and 8 connections, the adapter polled every 5 ms as the adapter driver polls it:
// inter-arrival times of T->O data at the scanner (p50, p99, and the p99 deviation from the RPI),
// T->O datagrams the adapter produced that the scanner never got, O->T datagrams the scanner sent
// that never reached the adapter's output, and connections a watchdog dropped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "adapter_thread.h"
#include "loopback_host.h"
#include "vorn/scanner.h"
#include "vorn_scanner_internal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t k_size = 32;

vorn_ipv4 loopback()
{
    const uint8_t octets[4] = {127, 0, 0, 1};
    vorn_ipv4 address;
    std::memcpy(&address, octets, 4);
    return address;
}

struct Connection {
    std::vector<Clock::time_point> arrivals;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_VornImplicitLoopback(benchmark::State &state)
{
    const uint32_t rpi_ms = static_cast<uint32_t>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const auto duration = std::chrono::seconds(5);
    vorn_test::use_loopback_host();
    vorn_adapter_config config{};
    config.input_size = k_size;
    config.output_size = k_size;
    vorn_test::AdapterThread adapter(config, loopback(), std::chrono::milliseconds(5));
    if (!adapter.started()) {
        state.SkipWithError("adapter did not start");
        return;
    }
    vorn_scanner *scanner = nullptr;
    vorn_scanner_create(&scanner);
    std::vector<Connection> connections(static_cast<size_t>(count));
    std::vector<int> indexes;
    for (auto _ : state) {
        for (Connection &connection : connections) {
            vorn_implicit_params params{};
            params.target = loopback();
            params.ot_point = 150;
            params.to_point = 100;
            params.ot_size = k_size;
            params.to_size = k_size;
            params.rpi_ms = rpi_ms;
            params.user = &connection;
            params.on_data = [](vorn_ipv4, uint16_t, const uint8_t *, uint16_t, void *user) {
                static_cast<Connection *>(user)->arrivals.push_back(Clock::now());
            };
            int index = -1;
            if (vorn_scanner_implicit_open(scanner, &params, &index) != VORN_OK) {
                state.SkipWithError("implicit open failed");
                break;
            }
            indexes.push_back(index);
        }
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            vorn_scanner_poll(scanner);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    // A connection either watchdog closed (a stall of more than 100 ms) is no longer open.
    size_t dropped = 0;
    size_t ot_sent = 0;
    for (int index : indexes) {
        dropped += vorn_scanner_implicit_write_ot(scanner, index, nullptr, 0) == VORN_ERR_NOT_OPEN ? 1 : 0;
        ot_sent += scanner->implicit[index].ot_sequence;
    }
    // Stop production, then drain what is still in flight before counting.
    adapter.stop();
    const size_t produced = adapter.input_count();
    const size_t ot_received = adapter.output_count();
    for (int i = 0; i < 40; ++i) {
        vorn_scanner_poll(scanner);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::vector<double> gaps;
    size_t received = 0;
    for (const Connection &connection : connections) {
        received += connection.arrivals.size();
        for (size_t i = 1; i < connection.arrivals.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(connection.arrivals[i] - connection.arrivals[i - 1]).count());
    }
    std::vector<double> deviations;
    for (double gap : gaps)
        deviations.push_back(std::abs(gap - static_cast<double>(rpi_ms)));
    state.counters["gap_p50_ms"] = percentile(gaps, 0.50);
    state.counters["gap_p99_ms"] = percentile(gaps, 0.99);
    state.counters["jitter_p50_ms"] = percentile(deviations, 0.50);
    state.counters["jitter_p99_ms"] = percentile(deviations, 0.99);
    state.counters["produced"] = static_cast<double>(produced);
    state.counters["received"] = static_cast<double>(received);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["lost"] = static_cast<double>(produced > received ? produced - received : 0);
    state.counters["ot_sent"] = static_cast<double>(ot_sent);
    state.counters["ot_lost"] = static_cast<double>(ot_sent > ot_received ? ot_sent - ot_received : 0);
    vorn_scanner_destroy(scanner);
}

BENCHMARK(BM_VornImplicitLoopback)
    ->ArgNames({"rpi_ms", "connections"})
    ->ArgsProduct({{2, 10}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

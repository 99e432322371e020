// An adapter on 127.0.0.1 polled on its own thread (every millisecond unless told otherwise), as
// the adapter driver polls it on its protocol thread; callbacks are recorded for the test to read.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "vorn/adapter.h"

namespace vorn_test {

class AdapterThread {
public:
    AdapterThread(vorn_adapter_config config, vorn_ipv4 address,
                  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(1));
    ~AdapterThread();
    // Stops polling and destroys the adapter: the device goes silent.
    void stop();
    bool started() const { return start_status_ == VORN_OK; }

    std::vector<uint8_t> last_output();
    // Number of times the adapter asked for input data: every production and every read of it.
    size_t input_count() const { return input_count_.load(); }
    // Number of times output data arrived.
    size_t output_count() const { return output_count_.load(); }
    std::vector<vorn_io_event> events();
    // Waits up to the limit until the event has come the given number of times.
    bool wait_for_event(vorn_io_event event, std::chrono::milliseconds limit, size_t times = 1);

    std::atomic<uint8_t> input_pattern{0x10};

private:
    void run();
    vorn_adapter *adapter_ = nullptr;
    vorn_status start_status_ = VORN_ERR_NOT_OPEN;
    std::atomic<bool> running_{true};
    std::atomic<size_t> input_count_{0};
    std::atomic<size_t> output_count_{0};
    std::chrono::milliseconds poll_interval_;
    std::mutex mutex_;
    std::vector<uint8_t> last_output_;
    std::vector<vorn_io_event> events_;
    std::thread thread_;
};

}  // namespace vorn_test

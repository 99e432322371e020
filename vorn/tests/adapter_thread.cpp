#include "adapter_thread.h"

#include <algorithm>
#include <cstring>

namespace vorn_test {

AdapterThread::AdapterThread(vorn_adapter_config config, vorn_ipv4 address, std::chrono::milliseconds poll_interval)
    : poll_interval_(poll_interval)
{
    config.user = this;
    config.on_output = [](uint16_t, const uint8_t *data, uint16_t length, void *user) {
        auto *self = static_cast<AdapterThread *>(user);
        ++self->output_count_;
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->last_output_.assign(data, data + length);
    };
    config.on_input = [](uint16_t, uint8_t *buffer, uint16_t capacity, uint16_t *, void *user) {
        auto *self = static_cast<AdapterThread *>(user);
        ++self->input_count_;
        std::memset(buffer, self->input_pattern.load(), capacity);
    };
    config.on_io_event = [](vorn_io_event event, void *user) {
        auto *self = static_cast<AdapterThread *>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(event);
    };
    if (vorn_adapter_create(&config, &adapter_) == VORN_OK)
        start_status_ = vorn_adapter_start(adapter_, address);
    thread_ = std::thread([this] { run(); });
}

AdapterThread::~AdapterThread()
{
    stop();
}

void AdapterThread::run()
{
    while (running_.load()) {
        if (start_status_ == VORN_OK)
            vorn_adapter_poll(adapter_);
        std::this_thread::sleep_for(poll_interval_);
    }
}

void AdapterThread::stop()
{
    running_.store(false);
    if (thread_.joinable())
        thread_.join();
    vorn_adapter_destroy(adapter_);
    adapter_ = nullptr;
}

std::vector<uint8_t> AdapterThread::last_output()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_output_;
}

std::vector<vorn_io_event> AdapterThread::events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

bool AdapterThread::wait_for_event(vorn_io_event event, std::chrono::milliseconds limit, size_t times)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (static_cast<size_t>(std::count(events_.begin(), events_.end(), event)) >= times)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace vorn_test

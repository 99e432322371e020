// A test with an adapter polled on its own thread on 127.0.0.1 through the loopback host, and a
// scanner to reach it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "adapter_thread.h"
#include "fake_host.h"
#include "loopback_host.h"
#include "vorn/scanner.h"

namespace vorn_test {

class LoopbackAdapterTest : public ::testing::Test {
protected:
    explicit LoopbackAdapterTest(vorn_adapter_config config) : config_(config) {}

    void SetUp() override
    {
        use_loopback_host();
        adapter = std::make_unique<AdapterThread>(config_, ipv4(127, 0, 0, 1));
        ASSERT_TRUE(adapter->started());
        ASSERT_EQ(vorn_scanner_create(&scanner), VORN_OK);
    }
    void TearDown() override
    {
        vorn_scanner_destroy(scanner);
        adapter.reset();
    }

    const vorn_adapter_config config_;
    std::unique_ptr<AdapterThread> adapter;
    vorn_scanner *scanner = nullptr;
};

}  // namespace vorn_test

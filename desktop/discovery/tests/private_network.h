#pragma once

// The socket tests run in a network namespace of their own, entered by the
// test entry before any thread starts; a test that needs it skips when the
// kernel refused one.
bool privateNetworkReady();

// The namespace of this process is neither the one it started in nor the one
// of process 1, so nothing the test sends can reach a real network.
bool outsideTheHostNetwork();

#define REQUIRE_PRIVATE_NETWORK()                                                   \
    do {                                                                            \
        if (!privateNetworkReady())                                                 \
            GTEST_SKIP() << "the kernel refused a private network namespace here"; \
        ASSERT_TRUE(outsideTheHostNetwork());                                       \
    } while (false)

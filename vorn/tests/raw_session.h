// A TCP connection to an adapter that a test drives frame by frame, through the registered host
// table, as an outside client would.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "vorn/platform.h"

namespace vorn_test {

class RawSession {
public:
    explicit RawSession(vorn_ipv4 adapter);
    ~RawSession();
    RawSession(const RawSession &) = delete;
    RawSession &operator=(const RawSession &) = delete;

    // Sends a message and returns the whole reply, empty when none came within a second.
    Bytes exchange(const Bytes &message);
    // Registers a session; later requests carry its handle.
    void register_session();
    // The CIP reply to a request sent in SendRRData, empty when none came.
    Bytes request(const Bytes &cip);

private:
    vorn_socket socket_ = nullptr;
    uint32_t session_ = 0;
};

}  // namespace vorn_test

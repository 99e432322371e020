// A scripted EtherNet/IP target on the fake host: it answers RegisterSession and hands every
// SendRRData request to the test, which returns the CIP reply.
#pragma once

#include <functional>
#include <optional>

#include "fake_host.h"

namespace vorn_test {

class ScriptedTarget {
public:
    using CipHandler = std::function<std::optional<Bytes>(const Bytes &request)>;

    // Installs itself as the fake host's stream peer.
    explicit ScriptedTarget(CipHandler handler);

    uint32_t next_session_handle = 0x100;
    std::vector<Bytes> requests;        // CIP requests in arrival order
    std::vector<uint16_t> commands;     // encapsulation commands in arrival order
    // Prepended before the matching reply, with another sender context.
    std::optional<Bytes> stray_reply;

    static Bytes send_rr_reply(uint32_t session, uint32_t context, const Bytes &cip);

private:
    void serve(FakeSocket &socket);
    CipHandler handler_;
};

}  // namespace vorn_test

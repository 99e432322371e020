// Builds the SendRRData message a peer would put on the wire for one CIP request or reply.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace vorn_test {

// The CIP in an unconnected CPF inside a SendRRData message for the session, sender context 0.
Bytes send_rr_message(uint32_t session, const Bytes &cip);

}  // namespace vorn_test

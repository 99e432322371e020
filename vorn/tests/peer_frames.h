// Builds the frames a peer would put on the wire, for tests that play the other end.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace vorn_test {

// The CIP in an unconnected CPF inside a SendRRData message for the session, sender context 0.
Bytes send_rr_message(uint32_t session, const Bytes &cip);

// A Forward_Open with the given O->T ID (T->O ID one more), connection sizes, RPI for both
// directions and connection path.
Bytes forward_open(uint32_t ot_id, uint16_t serial, uint16_t ot_size, uint16_t to_size, uint32_t rpi_us,
                   const Bytes &path = hex("20 04 2C 96 2C 64"));

// A class 1 datagram with sequence 1 carrying io_data on the connection.
Bytes class1_datagram(uint32_t connection_id, const Bytes &io_data);

}  // namespace vorn_test

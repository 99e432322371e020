// Blocking TCP with a time limit on every wait, shared by the S7 client and server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace s7wire {

// The address in a dotted quad, in network order; false for anything else.
bool ParseIpv4Address(const std::string& text, std::uint32_t* network_order);

// Connects within timeout_ms; a Result, with the open socket in *fd on success.
std::int32_t TcpConnect(std::uint32_t address, std::uint16_t port, int timeout_ms, int* fd);

// Sends every byte within timeout_ms.
std::int32_t SendAll(int fd, const std::vector<std::uint8_t>& bytes, int timeout_ms);

// Receives one TPKT frame: its first byte within first_timeout_ms (negative waits without
// limit), the rest within rest_timeout_ms after it. A readable stop_fd (-1 for none) ends the
// wait with kErrTcpClosed. A header that is no TPKT or announces too much is kErrIsoFrame.
std::int32_t ReceiveFrame(int fd, std::vector<std::uint8_t>* frame, int first_timeout_ms, int rest_timeout_ms,
                          int stop_fd);

} // namespace s7wire

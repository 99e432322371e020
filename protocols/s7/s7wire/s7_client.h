// A blocking S7 client over ISO-on-TCP: one connection to one PLC, one request at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace s7wire {

class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void SetRemotePort(std::uint16_t port) { port_ = port; }
    // Time limits in milliseconds of connecting, of sending a request and of its answer.
    void SetTimeouts(int connect_ms, int send_ms, int receive_ms);
    // 1 programming device, 2 operator panel, 3 basic S7 connection: the high byte of the
    // remote TSAP.
    void SetConnectionType(std::uint16_t type) { connectionType_ = type; }

    // TCP connection, ISO connection with the CPU at rack and slot, then the PDU size.
    std::int32_t ConnectTo(const std::string& ipv4, int rack, int slot);
    void Disconnect();
    bool Connected() const { return fd_ >= 0; }
    int PduLength() const { return pduLength_; }

    // amount elements of word_length from start: a byte offset for byte-sized and wider word
    // lengths, a bit address (byte × 8 + bit, amount 1) for bits, a number for timers and
    // counters. Requests are split to fit the negotiated PDU; data holds amount × element size.
    std::int32_t ReadArea(std::uint8_t area, int db_number, int start, int amount, std::uint8_t word_length,
                          std::uint8_t* data);
    std::int32_t WriteArea(std::uint8_t area, int db_number, int start, int amount, std::uint8_t word_length,
                           const std::uint8_t* data);

private:
    std::int32_t Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>* reply);
    std::int32_t Fail(std::int32_t result);
    // Checks the arguments of a read or write and gives the element size.
    std::int32_t CheckArea(std::uint8_t area, int db_number, int start, int amount, std::uint8_t word_length,
                           int* element_size) const;

    int fd_ = -1;
    std::uint16_t port_ = 102;
    std::uint16_t connectionType_ = 1;
    int connectTimeoutMs_ = 3000;
    int sendTimeoutMs_ = 3000;
    int receiveTimeoutMs_ = 3000;
    int pduLength_ = 0;
    std::uint16_t nextRef_ = 1;
};

} // namespace s7wire

// Result codes of every S7 wire call and their texts.
#pragma once

#include <cstdint>
#include <string>

namespace s7wire {

// 0 is success. Failures of the socket, of ISO-on-TCP and of time-outs sit in the low 20 bits:
// after one of them the link has been closed, so a late reply can never be taken for the answer
// to a later request. A refusal of one request or item by the peer sits above them and leaves
// the link usable.
enum Result : std::int32_t {
    kOk = 0,

    kErrTcpSocket = 0x00001,
    kErrTcpConnect = 0x00002,
    kErrTcpTimeout = 0x00003,
    kErrTcpSend = 0x00004,
    kErrTcpReceive = 0x00005,
    kErrTcpClosed = 0x00006,
    kErrNotConnected = 0x00007,
    kErrBadAddress = 0x00008,
    kErrServerBind = 0x00009,
    kErrServerRunning = 0x0000A,
    kErrIsoConnect = 0x10000,
    kErrIsoFrame = 0x20000,
    kErrNegotiatePdu = 0x30000,
    kErrBadReply = 0x40000,

    kErrAddressOutOfRange = 0x100000,
    kErrDataTypeNotSupported = 0x200000,
    kErrDataTypeInconsistent = 0x300000,
    kErrObjectDoesNotExist = 0x400000,
    kErrAccessDenied = 0x500000,
    kErrHardwareFault = 0x600000,
    kErrItemRefused = 0x700000,
    kErrFunctionRefused = 0x800000,
    kErrInvalidParameter = 0x900000,
    kErrTextTooLong = 0xD00000,
};

constexpr std::int32_t kLinkFailureMask = 0xFFFFF;

// True when the code says the link is gone (any of the low 20 bits set).
constexpr bool IsLinkFailure(std::int32_t code)
{
    return (code & kLinkFailureMask) != 0;
}

// A short English sentence for a code, always shorter than 256 bytes.
std::string ErrorText(std::int32_t code);

} // namespace s7wire

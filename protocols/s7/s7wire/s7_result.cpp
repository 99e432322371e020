#include "s7_result.h"

namespace s7wire {

std::string ErrorText(std::int32_t code)
{
    switch (code) {
    case kOk: return "Success";
    case kErrTcpSocket: return "Cannot open a TCP socket";
    case kErrTcpConnect: return "TCP connection refused or unreachable";
    case kErrTcpTimeout: return "No answer within the time-out";
    case kErrTcpSend: return "Sending on the TCP connection failed";
    case kErrTcpReceive: return "Receiving on the TCP connection failed";
    case kErrTcpClosed: return "The peer closed the connection";
    case kErrNotConnected: return "Not connected";
    case kErrBadAddress: return "Not an IPv4 address";
    case kErrServerBind: return "Cannot listen on the address and port (in use or not allowed)";
    case kErrServerRunning: return "The server is already running";
    case kErrIsoConnect: return "The peer refused the ISO connection";
    case kErrIsoFrame: return "Malformed ISO-on-TCP frame";
    case kErrNegotiatePdu: return "PDU size negotiation failed";
    case kErrBadReply: return "Malformed or unexpected S7 reply";
    case kErrAddressOutOfRange: return "Address out of range";
    case kErrDataTypeNotSupported: return "Data type not supported";
    case kErrDataTypeInconsistent: return "Data type or size inconsistent";
    case kErrObjectDoesNotExist: return "Object does not exist";
    case kErrAccessDenied: return "Access to the object denied";
    case kErrHardwareFault: return "Hardware fault in the PLC";
    case kErrItemRefused: return "The PLC refused the item";
    case kErrFunctionRefused: return "The PLC refused the function";
    case kErrInvalidParameter: return "Invalid parameter";
    case kErrTextTooLong: return "The text is longer than the PLC STRING's maximum length";
    default: break;
    }
    return "Unknown S7 error code 0x" + [code] {
        static const char digits[] = "0123456789ABCDEF";
        std::string hex;
        for (int shift = 28; shift >= 0; shift -= 4)
            hex += digits[(static_cast<std::uint32_t>(code) >> shift) & 0xF];
        return hex;
    }();
}

} // namespace s7wire

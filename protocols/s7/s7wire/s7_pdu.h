// Byte layouts of TPKT, COTP and S7comm frames: builders that return a whole TPKT frame and
// parsers that take a frame and its length and never read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace s7wire {

// Memory areas.
constexpr std::uint8_t kAreaInputs = 0x81;
constexpr std::uint8_t kAreaOutputs = 0x82;
constexpr std::uint8_t kAreaFlags = 0x83;
constexpr std::uint8_t kAreaDataBlock = 0x84;
constexpr std::uint8_t kAreaCounters = 0x1C;
constexpr std::uint8_t kAreaTimers = 0x1D;

// Word lengths of an item (the transport size of a request item).
constexpr std::uint8_t kWordBit = 0x01;
constexpr std::uint8_t kWordByte = 0x02;
constexpr std::uint8_t kWordChar = 0x03;
constexpr std::uint8_t kWordWord = 0x04;
constexpr std::uint8_t kWordInt = 0x05;
constexpr std::uint8_t kWordDWord = 0x06;
constexpr std::uint8_t kWordDInt = 0x07;
constexpr std::uint8_t kWordReal = 0x08;
constexpr std::uint8_t kWordCounter = 0x1C;
constexpr std::uint8_t kWordTimer = 0x1D;

// Return codes of one item in a Read Var or Write Var reply.
constexpr std::uint8_t kItemOk = 0xFF;
constexpr std::uint8_t kItemHardwareFault = 0x01;
constexpr std::uint8_t kItemAccessDenied = 0x03;
constexpr std::uint8_t kItemAddressOutOfRange = 0x05;
constexpr std::uint8_t kItemDataTypeNotSupported = 0x06;
constexpr std::uint8_t kItemDataTypeInconsistent = 0x07;
constexpr std::uint8_t kItemObjectDoesNotExist = 0x0A;

// Data transport sizes of item data: bits counts its length in bits, the others in bytes.
constexpr std::uint8_t kDataBit = 0x03;
constexpr std::uint8_t kDataByte = 0x04;
constexpr std::uint8_t kDataInt = 0x05;
constexpr std::uint8_t kDataReal = 0x07;
constexpr std::uint8_t kDataOctets = 0x09;

// S7 message types and functions.
constexpr std::uint8_t kRosctrJob = 0x01;
constexpr std::uint8_t kRosctrAck = 0x02;
constexpr std::uint8_t kRosctrAckData = 0x03;
constexpr std::uint8_t kFunctionSetup = 0xF0;
constexpr std::uint8_t kFunctionRead = 0x04;
constexpr std::uint8_t kFunctionWrite = 0x05;

// Header errors of a refused request: a function this end does not implement, and a reply
// that would not fit the negotiated PDU.
constexpr std::uint8_t kErrorClassApplication = 0x81;
constexpr std::uint8_t kErrorCodeNotImplemented = 0x04;
constexpr std::uint8_t kErrorClassSupplies = 0x85;
constexpr std::uint8_t kErrorCodePduSize = 0x00;

// Sizes. A TPKT header, a COTP data header, an S7 job header and its acknowledgement header.
constexpr std::size_t kTpktSize = 4;
constexpr std::size_t kCotpDataSize = 3;
constexpr std::size_t kJobHeaderSize = 10;
constexpr std::size_t kAckHeaderSize = 12;
constexpr std::size_t kItemSpecSize = 12;
// The PDU this library asks for and the most it grants; the least it accepts from a peer.
constexpr std::uint16_t kPreferredPdu = 480;
constexpr std::uint16_t kMinimumPdu = 64;
// No frame that fits a PDU of kPreferredPdu comes near this; anything larger is hostile.
constexpr std::size_t kMaxFrameSize = 2048;
// Read Var reply overhead around one item's data, and Write Var request overhead.
constexpr std::size_t kReadReplyOverhead = kAckHeaderSize + 2 + 4;
constexpr std::size_t kWriteRequestOverhead = kJobHeaderSize + 2 + kItemSpecSize + 4;

// Bytes of one element of a word length; 0 for one this library does not know.
int ElementSize(std::uint8_t word_length);
// Data transport size with which the data of an item of that word length travels.
std::uint8_t DataTransportFor(std::uint8_t word_length);
// Bytes of item data announced with a transport size and a length field; -1 for an unknown size.
int DataBytes(std::uint8_t transport, std::uint16_t length);

// The address of one Read Var or Write Var item. address is the bit address (byte × 8 + bit)
// for every area but timers and counters, where it is the timer or counter number.
struct ItemSpec {
    std::uint8_t wordLength = kWordByte;
    std::uint16_t count = 0;
    std::uint16_t dbNumber = 0;
    std::uint8_t area = kAreaDataBlock;
    std::uint32_t address = 0;
};

// TPKT length of a frame whose first four bytes are given; 0 when they are no TPKT header or
// announce less than a COTP header or more than kMaxFrameSize.
std::size_t TpktFrameSize(const std::uint8_t* header);

// Connection request and confirm (COTP CR / CC).
struct IsoConnect {
    std::uint16_t sourceRef = 0;
    std::uint16_t destinationRef = 0;
    std::uint16_t callingTsap = 0;
    std::uint16_t calledTsap = 0;
    std::uint8_t tpduSizeCode = 0x0A;  // 2^10 = 1024 bytes
};
std::vector<std::uint8_t> BuildConnectRequest(std::uint16_t local_tsap, std::uint16_t remote_tsap);
std::vector<std::uint8_t> BuildConnectConfirm(const IsoConnect& request);
bool ParseConnectRequest(const std::uint8_t* frame, std::size_t size, IsoConnect* out);
bool ParseConnectConfirm(const std::uint8_t* frame, std::size_t size, IsoConnect* out);

// The S7 PDU inside a COTP data frame, with its parameter and data parts.
struct S7Pdu {
    std::uint8_t rosctr = 0;
    std::uint16_t pduRef = 0;
    std::uint8_t errorClass = 0;
    std::uint8_t errorCode = 0;
    const std::uint8_t* param = nullptr;
    std::size_t paramSize = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
};
// A TPKT frame holding one complete COTP data TPDU and an S7 PDU whose lengths add up.
bool ParseS7Frame(const std::uint8_t* frame, std::size_t size, S7Pdu* out);

// Client side.
std::vector<std::uint8_t> BuildSetupRequest(std::uint16_t pdu_ref, std::uint16_t pdu_size);
std::vector<std::uint8_t> BuildReadRequest(std::uint16_t pdu_ref, const ItemSpec& item);
std::vector<std::uint8_t> BuildWriteRequest(std::uint16_t pdu_ref, const ItemSpec& item, const std::uint8_t* data,
                                            std::size_t size);
// Each returns a Result: kOk, a refusal, or kErrBadReply for a frame that is not the answer.
std::int32_t ParseSetupReply(const std::uint8_t* frame, std::size_t size, std::uint16_t pdu_ref,
                             std::uint16_t* pdu_size);
std::int32_t ParseReadReply(const std::uint8_t* frame, std::size_t size, std::uint16_t pdu_ref, std::uint8_t* data,
                            std::size_t expected);
std::int32_t ParseWriteReply(const std::uint8_t* frame, std::size_t size, std::uint16_t pdu_ref);

// Server side: one request taken apart.
struct RequestItem {
    ItemSpec spec;
    const std::uint8_t* data = nullptr;  // Write Var: the item's data inside the frame
    std::size_t dataSize = 0;
    std::uint8_t dataTransport = 0;
};
struct S7Request {
    enum class Kind { Setup, Read, Write, Other };
    Kind kind = Kind::Other;
    std::uint16_t pduRef = 0;
    std::uint16_t pduSize = 0;  // Setup
    std::vector<RequestItem> items;
};
// False for a frame that is no well-formed S7 job; a job of an unknown function parses as Other.
bool ParseRequest(const std::uint8_t* frame, std::size_t size, S7Request* out);

struct ReadItemResult {
    std::uint8_t returnCode = kItemOk;
    std::uint8_t wordLength = kWordByte;
    std::vector<std::uint8_t> data;
};
std::vector<std::uint8_t> BuildSetupReply(std::uint16_t pdu_ref, std::uint16_t pdu_size);
std::vector<std::uint8_t> BuildReadReply(std::uint16_t pdu_ref, const std::vector<ReadItemResult>& items);
std::vector<std::uint8_t> BuildWriteReply(std::uint16_t pdu_ref, const std::vector<std::uint8_t>& codes);
std::vector<std::uint8_t> BuildErrorReply(std::uint16_t pdu_ref, std::uint8_t error_class, std::uint8_t error_code);
// Bytes a Read Var reply of items of these data sizes takes (S7 PDU only).
std::size_t ReadReplySize(const std::vector<std::size_t>& data_sizes);

} // namespace s7wire

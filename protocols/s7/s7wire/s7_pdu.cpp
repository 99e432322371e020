#include "s7_pdu.h"

#include <cstring>

#include "s7_result.h"

namespace s7wire {
namespace {

constexpr std::uint8_t kTpktVersion = 0x03;
constexpr std::uint8_t kCotpConnectRequest = 0xE0;
constexpr std::uint8_t kCotpConnectConfirm = 0xD0;
constexpr std::uint8_t kCotpData = 0xF0;
constexpr std::uint8_t kCotpEndOfTsdu = 0x80;
constexpr std::uint8_t kParamTpduSize = 0xC0;
constexpr std::uint8_t kParamCallingTsap = 0xC1;
constexpr std::uint8_t kParamCalledTsap = 0xC2;
constexpr std::uint16_t kOwnReference = 0x0001;
constexpr std::uint8_t kS7ProtocolId = 0x32;
// Item syntax of an address by area, type, block and bit address.
constexpr std::uint8_t kItemVariableSpec = 0x12;
constexpr std::uint8_t kItemSpecLength = 0x0A;
constexpr std::uint8_t kSyntaxAny = 0x10;
// A Read Var or Write Var request names at most as many items as a PDU of kPreferredPdu holds.
constexpr std::size_t kMaxItems = (kPreferredPdu - kJobHeaderSize - 2) / kItemSpecSize;

std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void Put16(std::vector<std::uint8_t>* out, std::size_t at, std::uint16_t value)
{
    (*out)[at] = static_cast<std::uint8_t>(value >> 8);
    (*out)[at + 1] = static_cast<std::uint8_t>(value);
}

void Append16(std::vector<std::uint8_t>* out, std::uint16_t value)
{
    out->push_back(static_cast<std::uint8_t>(value >> 8));
    out->push_back(static_cast<std::uint8_t>(value));
}

// A TPKT frame around a COTP data TPDU, with the S7 header of a job or acknowledgement; the
// caller appends parameter and data and then calls Finish.
std::vector<std::uint8_t> StartS7(std::uint8_t rosctr, std::uint16_t pdu_ref)
{
    std::vector<std::uint8_t> out = {kTpktVersion, 0, 0, 0, 2, kCotpData, kCotpEndOfTsdu, kS7ProtocolId, rosctr, 0, 0};
    Append16(&out, pdu_ref);
    out.insert(out.end(), {0, 0, 0, 0});
    if (rosctr == kRosctrAck || rosctr == kRosctrAckData)
        out.insert(out.end(), {0, 0});
    return out;
}

void Finish(std::vector<std::uint8_t>* out, std::size_t param_size, std::size_t data_size)
{
    Put16(out, 2, static_cast<std::uint16_t>(out->size()));
    Put16(out, kTpktSize + kCotpDataSize + 6, static_cast<std::uint16_t>(param_size));
    Put16(out, kTpktSize + kCotpDataSize + 8, static_cast<std::uint16_t>(data_size));
}

void AppendItemSpec(std::vector<std::uint8_t>* out, const ItemSpec& item)
{
    out->insert(out->end(), {kItemVariableSpec, kItemSpecLength, kSyntaxAny, item.wordLength});
    Append16(out, item.count);
    Append16(out, item.dbNumber);
    out->push_back(item.area);
    out->push_back(static_cast<std::uint8_t>(item.address >> 16));
    out->push_back(static_cast<std::uint8_t>(item.address >> 8));
    out->push_back(static_cast<std::uint8_t>(item.address));
}

// The length field of item data: bits for the bit, byte and integer transports, bytes otherwise.
std::uint16_t DataLengthField(std::uint8_t transport, std::size_t bytes)
{
    if (transport == kDataByte || transport == kDataInt)
        return static_cast<std::uint16_t>(bytes * 8);
    return static_cast<std::uint16_t>(bytes);
}

std::vector<std::uint8_t> BuildIsoConnect(std::uint8_t code, std::uint16_t destination, std::uint16_t source,
                                          std::uint8_t tpdu_size, std::uint16_t calling, std::uint16_t called)
{
    std::vector<std::uint8_t> out = {kTpktVersion, 0, 0, 22, 17, code};
    Append16(&out, destination);
    Append16(&out, source);
    out.insert(out.end(), {0x00, kParamTpduSize, 1, tpdu_size, kParamCallingTsap, 2});
    Append16(&out, calling);
    out.insert(out.end(), {kParamCalledTsap, 2});
    Append16(&out, called);
    return out;
}

bool ParseIsoConnect(const std::uint8_t* frame, std::size_t size, std::uint8_t code, IsoConnect* out)
{
    if (size < kTpktSize + 7 || TpktFrameSize(frame) != size)
        return false;
    const std::size_t header = static_cast<std::size_t>(frame[4]) + 1;
    if (header < 7 || kTpktSize + header > size || (frame[5] & 0xF0) != code)
        return false;
    IsoConnect result;
    result.destinationRef = Get16(frame + 6);
    result.sourceRef = Get16(frame + 8);
    std::size_t at = kTpktSize + 7;
    const std::size_t end = kTpktSize + header;
    while (at < end) {
        if (at + 2 > end)
            return false;
        const std::uint8_t parameter = frame[at];
        const std::size_t length = frame[at + 1];
        const std::uint8_t* value = frame + at + 2;
        if (at + 2 + length > end)
            return false;
        if (parameter == kParamTpduSize && length == 1)
            result.tpduSizeCode = value[0];
        else if (parameter == kParamCallingTsap && length == 2)
            result.callingTsap = Get16(value);
        else if (parameter == kParamCalledTsap && length == 2)
            result.calledTsap = Get16(value);
        at += 2 + length;
    }
    *out = result;
    return true;
}

std::int32_t ResultOfItemCode(std::uint8_t code)
{
    switch (code) {
    case kItemOk: return kOk;
    case kItemHardwareFault: return kErrHardwareFault;
    case kItemAccessDenied: return kErrAccessDenied;
    case kItemAddressOutOfRange: return kErrAddressOutOfRange;
    case kItemDataTypeNotSupported: return kErrDataTypeNotSupported;
    case kItemDataTypeInconsistent: return kErrDataTypeInconsistent;
    case kItemObjectDoesNotExist: return kErrObjectDoesNotExist;
    default: return kErrItemRefused;
    }
}

// The acknowledgement of a job: kOk when it answers pdu_ref with the function and one item;
// a header error is the PLC's refusal of the whole request.
std::int32_t CheckAck(const std::uint8_t* frame, std::size_t size, std::uint16_t pdu_ref, std::uint8_t function,
                      S7Pdu* pdu)
{
    if (!ParseS7Frame(frame, size, pdu) || pdu->pduRef != pdu_ref)
        return kErrBadReply;
    if (pdu->rosctr != kRosctrAck && pdu->rosctr != kRosctrAckData)
        return kErrBadReply;
    if (pdu->errorClass != 0 || pdu->errorCode != 0)
        return kErrFunctionRefused;
    if (pdu->rosctr != kRosctrAckData || pdu->paramSize < 2 || pdu->param[0] != function)
        return kErrBadReply;
    if (function != kFunctionSetup && pdu->param[1] != 1)
        return kErrBadReply;
    return kOk;
}

bool ParseItemSpecs(const S7Pdu& pdu, S7Request* out)
{
    if (pdu.paramSize < 2)
        return false;
    const std::size_t count = pdu.param[1];
    if (count == 0 || count > kMaxItems || pdu.paramSize != 2 + count * kItemSpecSize)
        return false;
    out->items.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = pdu.param + 2 + i * kItemSpecSize;
        if (p[0] != kItemVariableSpec || p[1] != kItemSpecLength || p[2] != kSyntaxAny) {
            out->kind = S7Request::Kind::Other;  // symbolic and other address syntaxes
            out->items.clear();
            return true;
        }
        RequestItem item;
        item.spec.wordLength = p[3];
        item.spec.count = Get16(p + 4);
        item.spec.dbNumber = Get16(p + 6);
        item.spec.area = p[8];
        item.spec.address = static_cast<std::uint32_t>(p[9]) << 16 | static_cast<std::uint32_t>(p[10]) << 8 | p[11];
        out->items.push_back(item);
    }
    return true;
}

bool ParseWriteData(const S7Pdu& pdu, S7Request* out)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < out->items.size(); ++i) {
        if (at + 4 > pdu.dataSize)
            return false;
        const std::uint8_t* p = pdu.data + at;
        const int bytes = DataBytes(p[1], Get16(p + 2));
        if (bytes < 0 || at + 4 + static_cast<std::size_t>(bytes) > pdu.dataSize)
            return false;
        out->items[i].dataTransport = p[1];
        out->items[i].data = p + 4;
        out->items[i].dataSize = static_cast<std::size_t>(bytes);
        at += 4 + static_cast<std::size_t>(bytes);
        if (bytes % 2 == 1 && i + 1 < out->items.size())
            ++at;  // fill byte before the next item
    }
    return at <= pdu.dataSize;
}

} // namespace

int ElementSize(std::uint8_t word_length)
{
    switch (word_length) {
    case kWordBit:
    case kWordByte:
    case kWordChar: return 1;
    case kWordWord:
    case kWordInt:
    case kWordCounter:
    case kWordTimer: return 2;
    case kWordDWord:
    case kWordDInt:
    case kWordReal: return 4;
    default: return 0;
    }
}

std::uint8_t DataTransportFor(std::uint8_t word_length)
{
    switch (word_length) {
    case kWordBit: return kDataBit;
    case kWordInt:
    case kWordDInt: return kDataInt;
    case kWordReal: return kDataReal;
    case kWordCounter:
    case kWordTimer: return kDataOctets;
    default: return kDataByte;
    }
}

int DataBytes(std::uint8_t transport, std::uint16_t length)
{
    switch (transport) {
    case kDataBit: return length;  // one byte per bit
    case kDataByte:
    case kDataInt: return (length + 7) / 8;
    case kDataReal:
    case kDataOctets: return length;
    default: return -1;
    }
}

std::size_t TpktFrameSize(const std::uint8_t* header)
{
    if (header[0] != kTpktVersion || header[1] != 0)
        return 0;
    const std::size_t size = Get16(header + 2);
    if (size < kTpktSize + kCotpDataSize || size > kMaxFrameSize)
        return 0;
    return size;
}

std::vector<std::uint8_t> BuildConnectRequest(std::uint16_t local_tsap, std::uint16_t remote_tsap)
{
    return BuildIsoConnect(kCotpConnectRequest, 0, kOwnReference, 0x0A, local_tsap, remote_tsap);
}

std::vector<std::uint8_t> BuildConnectConfirm(const IsoConnect& request)
{
    // 1024-byte TPDUs at most: every PDU this library grants fits one.
    const std::uint8_t tpdu = request.tpduSizeCode < 0x0A ? request.tpduSizeCode : 0x0A;
    return BuildIsoConnect(kCotpConnectConfirm, request.sourceRef, kOwnReference, tpdu, request.callingTsap,
                           request.calledTsap);
}

bool ParseConnectRequest(const std::uint8_t* frame, std::size_t size, IsoConnect* out)
{
    return ParseIsoConnect(frame, size, kCotpConnectRequest, out);
}

bool ParseConnectConfirm(const std::uint8_t* frame, std::size_t size, IsoConnect* out)
{
    return ParseIsoConnect(frame, size, kCotpConnectConfirm, out);
}

bool ParseS7Frame(const std::uint8_t* frame, std::size_t size, S7Pdu* out)
{
    constexpr std::size_t kS7Start = kTpktSize + kCotpDataSize;
    if (size < kS7Start + kJobHeaderSize || TpktFrameSize(frame) != size)
        return false;
    if (frame[4] != 2 || frame[5] != kCotpData || (frame[6] & kCotpEndOfTsdu) == 0)
        return false;
    const std::uint8_t* s7 = frame + kS7Start;
    if (s7[0] != kS7ProtocolId)
        return false;
    S7Pdu pdu;
    pdu.rosctr = s7[1];
    pdu.pduRef = Get16(s7 + 4);
    pdu.paramSize = Get16(s7 + 6);
    pdu.dataSize = Get16(s7 + 8);
    std::size_t header = kJobHeaderSize;
    if (pdu.rosctr == kRosctrAck || pdu.rosctr == kRosctrAckData) {
        header = kAckHeaderSize;
        if (size < kS7Start + header)
            return false;
        pdu.errorClass = s7[10];
        pdu.errorCode = s7[11];
    }
    if (kS7Start + header + pdu.paramSize + pdu.dataSize != size)
        return false;
    pdu.param = s7 + header;
    pdu.data = pdu.param + pdu.paramSize;
    *out = pdu;
    return true;
}

std::vector<std::uint8_t> BuildSetupRequest(std::uint16_t pdu_ref, std::uint16_t pdu_size)
{
    std::vector<std::uint8_t> out = StartS7(kRosctrJob, pdu_ref);
    out.insert(out.end(), {kFunctionSetup, 0, 0, 1, 0, 1});
    Append16(&out, pdu_size);
    Finish(&out, 8, 0);
    return out;
}

std::vector<std::uint8_t> BuildReadRequest(std::uint16_t pdu_ref, const ItemSpec& item)
{
    std::vector<std::uint8_t> out = StartS7(kRosctrJob, pdu_ref);
    out.insert(out.end(), {kFunctionRead, 1});
    AppendItemSpec(&out, item);
    Finish(&out, 2 + kItemSpecSize, 0);
    return out;
}

std::vector<std::uint8_t> BuildWriteRequest(std::uint16_t pdu_ref, const ItemSpec& item, const std::uint8_t* data,
                                            std::size_t size)
{
    std::vector<std::uint8_t> out = StartS7(kRosctrJob, pdu_ref);
    out.insert(out.end(), {kFunctionWrite, 1});
    AppendItemSpec(&out, item);
    const std::uint8_t transport = DataTransportFor(item.wordLength);
    out.insert(out.end(), {0x00, transport});
    Append16(&out, DataLengthField(transport, size));
    out.insert(out.end(), data, data + size);
    Finish(&out, 2 + kItemSpecSize, 4 + size);
    return out;
}

std::int32_t ParseSetupReply(const std::uint8_t* frame, std::size_t size, std::uint16_t pdu_ref,
                             std::uint16_t* pdu_size)
{
    S7Pdu pdu;
    const std::int32_t result = CheckAck(frame, size, pdu_ref, kFunctionSetup, &pdu);
    if (result != kOk)
        return result == kErrFunctionRefused ? kErrNegotiatePdu : result;
    if (pdu.paramSize != 8)
        return kErrBadReply;
    *pdu_size = Get16(pdu.param + 6);
    return kOk;
}

std::int32_t ParseReadReply(const std::uint8_t* frame, std::size_t size, std::uint16_t pdu_ref, std::uint8_t* data,
                            std::size_t expected)
{
    S7Pdu pdu;
    const std::int32_t result = CheckAck(frame, size, pdu_ref, kFunctionRead, &pdu);
    if (result != kOk)
        return result;
    if (pdu.dataSize < 1)
        return kErrBadReply;
    if (pdu.data[0] != kItemOk)
        return ResultOfItemCode(pdu.data[0]);
    if (pdu.dataSize < 4)
        return kErrBadReply;
    const int bytes = DataBytes(pdu.data[1], Get16(pdu.data + 2));
    if (bytes < 0 || static_cast<std::size_t>(bytes) != expected || 4 + expected > pdu.dataSize)
        return kErrBadReply;
    std::memcpy(data, pdu.data + 4, expected);
    return kOk;
}

std::int32_t ParseWriteReply(const std::uint8_t* frame, std::size_t size, std::uint16_t pdu_ref)
{
    S7Pdu pdu;
    const std::int32_t result = CheckAck(frame, size, pdu_ref, kFunctionWrite, &pdu);
    if (result != kOk)
        return result;
    if (pdu.dataSize != 1)
        return kErrBadReply;
    return ResultOfItemCode(pdu.data[0]);
}

bool ParseRequest(const std::uint8_t* frame, std::size_t size, S7Request* out)
{
    S7Pdu pdu;
    if (!ParseS7Frame(frame, size, &pdu) || pdu.rosctr == kRosctrAck || pdu.rosctr == kRosctrAckData)
        return false;
    S7Request request;
    request.pduRef = pdu.pduRef;
    if (pdu.rosctr != kRosctrJob || pdu.paramSize < 1) {
        *out = request;
        return true;
    }
    switch (pdu.param[0]) {
    case kFunctionSetup:
        if (pdu.paramSize != 8)
            return false;
        request.kind = S7Request::Kind::Setup;
        request.pduSize = Get16(pdu.param + 6);
        break;
    case kFunctionRead:
        request.kind = S7Request::Kind::Read;
        if (!ParseItemSpecs(pdu, &request))
            return false;
        break;
    case kFunctionWrite:
        request.kind = S7Request::Kind::Write;
        if (!ParseItemSpecs(pdu, &request))
            return false;
        if (request.kind == S7Request::Kind::Write && !ParseWriteData(pdu, &request))
            return false;
        break;
    default: break;
    }
    *out = std::move(request);
    return true;
}

std::vector<std::uint8_t> BuildSetupReply(std::uint16_t pdu_ref, std::uint16_t pdu_size)
{
    std::vector<std::uint8_t> out = StartS7(kRosctrAckData, pdu_ref);
    out.insert(out.end(), {kFunctionSetup, 0, 0, 1, 0, 1});
    Append16(&out, pdu_size);
    Finish(&out, 8, 0);
    return out;
}

std::size_t ReadReplySize(const std::vector<std::size_t>& data_sizes)
{
    std::size_t size = kAckHeaderSize + 2;
    for (std::size_t i = 0; i < data_sizes.size(); ++i)
        size += 4 + data_sizes[i] + (data_sizes[i] % 2 == 1 && i + 1 < data_sizes.size() ? 1 : 0);
    return size;
}

std::vector<std::uint8_t> BuildReadReply(std::uint16_t pdu_ref, const std::vector<ReadItemResult>& items)
{
    std::vector<std::uint8_t> out = StartS7(kRosctrAckData, pdu_ref);
    out.insert(out.end(), {kFunctionRead, static_cast<std::uint8_t>(items.size())});
    const std::size_t data_start = out.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ReadItemResult& item = items[i];
        if (item.returnCode != kItemOk) {
            out.insert(out.end(), {item.returnCode, 0, 0, 0});
            continue;
        }
        const std::uint8_t transport = DataTransportFor(item.wordLength);
        out.insert(out.end(), {kItemOk, transport});
        Append16(&out, DataLengthField(transport, item.data.size()));
        out.insert(out.end(), item.data.begin(), item.data.end());
        if (item.data.size() % 2 == 1 && i + 1 < items.size())
            out.push_back(0);
    }
    Finish(&out, 2, out.size() - data_start);
    return out;
}

std::vector<std::uint8_t> BuildWriteReply(std::uint16_t pdu_ref, const std::vector<std::uint8_t>& codes)
{
    std::vector<std::uint8_t> out = StartS7(kRosctrAckData, pdu_ref);
    out.insert(out.end(), {kFunctionWrite, static_cast<std::uint8_t>(codes.size())});
    out.insert(out.end(), codes.begin(), codes.end());
    Finish(&out, 2, codes.size());
    return out;
}

std::vector<std::uint8_t> BuildErrorReply(std::uint16_t pdu_ref, std::uint8_t error_class, std::uint8_t error_code)
{
    std::vector<std::uint8_t> out = StartS7(kRosctrAck, pdu_ref);
    out[out.size() - 2] = error_class;
    out[out.size() - 1] = error_code;
    Finish(&out, 0, 0);
    return out;
}

} // namespace s7wire

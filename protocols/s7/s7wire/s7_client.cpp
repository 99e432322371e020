#include "s7_client.h"

#include <unistd.h>

#include <algorithm>

#include "s7_pdu.h"
#include "s7_result.h"
#include "tcp_link.h"

namespace s7wire {
namespace {

constexpr std::uint16_t kLocalTsap = 0x0100;
constexpr int kMaxRack = 7;
constexpr int kMaxSlot = 31;
// Item addresses are 24 bits wide: the highest byte offset they reach.
constexpr int kMaxByteOffset = 0xFFFFFF / 8;

// The item of one request: count elements after the first done ones of a read or write.
ItemSpec Chunk(std::uint8_t area, int db_number, int start, int done, int count, std::uint8_t word_length,
               int element)
{
    ItemSpec item;
    item.wordLength = word_length;
    item.count = static_cast<std::uint16_t>(count);
    item.dbNumber = static_cast<std::uint16_t>(db_number);
    item.area = area;
    if (word_length == kWordBit || word_length == kWordTimer || word_length == kWordCounter)
        item.address = static_cast<std::uint32_t>(start + done);  // bit address or number
    else
        item.address = static_cast<std::uint32_t>(start + done * element) * 8;
    return item;
}

} // namespace

Client::~Client()
{
    Disconnect();
}

void Client::SetTimeouts(int connect_ms, int send_ms, int receive_ms)
{
    connectTimeoutMs_ = connect_ms;
    sendTimeoutMs_ = send_ms;
    receiveTimeoutMs_ = receive_ms;
}

void Client::Disconnect()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    pduLength_ = 0;
}

std::int32_t Client::Fail(std::int32_t result)
{
    if (IsLinkFailure(result))
        Disconnect();
    return result;
}

std::int32_t Client::ConnectTo(const std::string& ipv4, int rack, int slot)
{
    Disconnect();
    std::uint32_t address = 0;
    if (!ParseIpv4Address(ipv4, &address))
        return kErrBadAddress;
    if (rack < 0 || rack > kMaxRack || slot < 0 || slot > kMaxSlot)
        return kErrInvalidParameter;
    std::int32_t result = TcpConnect(address, port_, connectTimeoutMs_, &fd_);
    if (result != kOk)
        return result;
    const auto remote_tsap = static_cast<std::uint16_t>(connectionType_ << 8 | (rack * 32 + slot));
    std::vector<std::uint8_t> reply;
    result = SendAll(fd_, BuildConnectRequest(kLocalTsap, remote_tsap), sendTimeoutMs_);
    if (result == kOk)
        result = ReceiveFrame(fd_, &reply, receiveTimeoutMs_, receiveTimeoutMs_, -1);
    IsoConnect confirm;
    if (result == kOk && !ParseConnectConfirm(reply.data(), reply.size(), &confirm))
        result = kErrIsoConnect;
    if (result != kOk) {
        Disconnect();
        return result;
    }
    const std::uint16_t ref = nextRef_++;
    result = Exchange(BuildSetupRequest(ref, kPreferredPdu), &reply);
    std::uint16_t granted = 0;
    if (result == kOk)
        result = ParseSetupReply(reply.data(), reply.size(), ref, &granted);
    if (result == kOk && (granted < kMinimumPdu || granted > kPreferredPdu))
        result = kErrNegotiatePdu;
    if (result != kOk) {
        // Any failure while connecting leaves no half-open link behind.
        Disconnect();
        return result == kErrBadReply ? kErrNegotiatePdu : result;
    }
    pduLength_ = granted;
    return kOk;
}

std::int32_t Client::Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>* reply)
{
    if (fd_ < 0)
        return kErrNotConnected;
    std::int32_t result = SendAll(fd_, request, sendTimeoutMs_);
    if (result == kOk)
        result = ReceiveFrame(fd_, reply, receiveTimeoutMs_, receiveTimeoutMs_, -1);
    return Fail(result);
}

std::int32_t Client::CheckArea(std::uint8_t area, int db_number, int start, int amount, std::uint8_t word_length,
                               int* element_size) const
{
    if (fd_ < 0)
        return kErrNotConnected;
    *element_size = ElementSize(word_length);
    const bool known_area = area == kAreaInputs || area == kAreaOutputs || area == kAreaFlags ||
                            area == kAreaDataBlock || area == kAreaCounters || area == kAreaTimers;
    if (!known_area || *element_size == 0 || db_number < 0 || db_number > 0xFFFF || start < 0 || amount < 1 ||
        amount > kMaxByteOffset)
        return kErrInvalidParameter;
    if (word_length == kWordBit && (amount != 1 || start > 0xFFFFFF))
        return kErrInvalidParameter;
    if (word_length != kWordBit && start > kMaxByteOffset)
        return kErrInvalidParameter;
    return kOk;
}

std::int32_t Client::ReadArea(std::uint8_t area, int db_number, int start, int amount, std::uint8_t word_length,
                              std::uint8_t* data)
{
    int element = 0;
    std::int32_t result = CheckArea(area, db_number, start, amount, word_length, &element);
    if (result != kOk)
        return result;
    const int per_request = (pduLength_ - static_cast<int>(kReadReplyOverhead)) / element;
    std::vector<std::uint8_t> reply;
    for (int done = 0; done < amount;) {
        const int count = std::min(per_request, amount - done);
        const ItemSpec item = Chunk(area, db_number, start, done, count, word_length, element);
        const std::uint16_t ref = nextRef_++;
        result = Exchange(BuildReadRequest(ref, item), &reply);
        if (result == kOk)
            result = Fail(ParseReadReply(reply.data(), reply.size(), ref, data + done * element,
                                         static_cast<std::size_t>(count * element)));
        if (result != kOk)
            return result;
        done += count;
    }
    return kOk;
}

std::int32_t Client::WriteArea(std::uint8_t area, int db_number, int start, int amount, std::uint8_t word_length,
                               const std::uint8_t* data)
{
    int element = 0;
    std::int32_t result = CheckArea(area, db_number, start, amount, word_length, &element);
    if (result != kOk)
        return result;
    const int per_request = (pduLength_ - static_cast<int>(kWriteRequestOverhead)) / element;
    std::vector<std::uint8_t> reply;
    for (int done = 0; done < amount;) {
        const int count = std::min(per_request, amount - done);
        const ItemSpec item = Chunk(area, db_number, start, done, count, word_length, element);
        const std::uint16_t ref = nextRef_++;
        result = Exchange(BuildWriteRequest(ref, item, data + done * element, static_cast<std::size_t>(count * element)),
                          &reply);
        if (result == kOk)
            result = Fail(ParseWriteReply(reply.data(), reply.size(), ref));
        if (result != kOk)
            return result;
        done += count;
    }
    return kOk;
}

} // namespace s7wire

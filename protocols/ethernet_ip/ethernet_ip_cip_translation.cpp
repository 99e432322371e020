#include "ethernet_ip_cip_translation.h"

namespace EthernetIpCipTranslation {
namespace {

constexpr std::uint16_t kSendRRData = 0x006F;
constexpr std::uint16_t kListIdentity = 0x0063;
constexpr std::uint16_t kUnconnectedDataItem = 0x00B2;
constexpr std::uint16_t kIdentityItem = 0x000C;
constexpr int kItemCountOffset = 30;
constexpr int kFirstItemOffset = 32;
constexpr int kItemHeaderSize = 4;
constexpr int kListIdentityPortOffset = 34;

constexpr std::uint8_t kGetAttributeAll = 0x01;
constexpr std::uint8_t kGetAttributeSingle = 0x0E;
constexpr std::uint8_t kSetAttributeSingle = 0x10;
constexpr std::uint8_t kForwardOpen = 0x54;
// Forward_Open: the connection path size follows 35 bytes of parameters
// after a two-word request path.
constexpr int kForwardOpenPathSizeOffset = 41;
constexpr int kForwardOpenMinimumLength = 43;

constexpr std::uint8_t kClassSegment = 0x20;
constexpr std::uint8_t kInstance8 = 0x24;
constexpr std::uint8_t kInstance16 = 0x25;
constexpr std::uint8_t kConnectionPoint8 = 0x2C;
constexpr std::uint8_t kConnectionPoint16 = 0x2D;
constexpr std::uint8_t kAttribute8 = 0x30;
// An electronic key (type 4) is a header byte, a format byte and eight bytes of key.
constexpr std::uint8_t kElectronicKey = 0x34;
constexpr int kElectronicKeySize = 10;
constexpr std::uint8_t kAssemblyClass = 0x04;

std::uint16_t U16(const unsigned char* at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// A client's instance number as the stack knows it; `unknown` for a fixed
// number the configuration moved elsewhere.
std::uint16_t MapInstance(std::uint16_t value, const AdapterInstances& instances, std::uint16_t unknown)
{
    if (value == instances.input)
        return 100;
    if (value == instances.output)
        return 150;
    if (value == instances.config)
        return 151;
    if (value == 100 || value == 150 || value == 151)
        return unknown;
    return value;
}

// Walks the segments of a path of `size` bytes at `path`.
void TranslatePath(unsigned char* path, int size, const AdapterInstances& instances)
{
    int at = 0;
    int classId = -1;
    while (size - at >= 2) {
        const std::uint8_t segment = path[at];
        if (segment == kClassSegment) {
            classId = path[at + 1];
            at += 2;
        } else if (segment == kInstance8 || segment == kConnectionPoint8) {
            if (classId == kAssemblyClass)
                path[at + 1] = static_cast<unsigned char>(MapInstance(path[at + 1], instances, 255));
            at += 2;
        } else if (segment == kInstance16 || segment == kConnectionPoint16) {
            if (size - at < 4)
                return;
            if (classId == kAssemblyClass) {
                const std::uint16_t mapped = MapInstance(U16(path + at + 2), instances, 0xFFFF);
                path[at] = kInstance16;
                path[at + 2] = static_cast<unsigned char>(mapped & 0xFF);
                path[at + 3] = static_cast<unsigned char>(mapped >> 8);
            }
            at += 4;
        } else if (segment == kAttribute8) {
            at += 2;
        } else if (segment == kElectronicKey && classId == -1 && size - at >= kElectronicKeySize) {
            // Scanners put the key in front of the connection path.
            at += kElectronicKeySize;
        } else {
            return;
        }
    }
}

void TranslateItem(unsigned char* data, int length, const AdapterInstances& instances)
{
    int sizeOffset = 0;
    switch (data[0]) {
    case kGetAttributeAll:
    case kGetAttributeSingle:
    case kSetAttributeSingle:
        sizeOffset = 1;
        break;
    case kForwardOpen:
        if (length < kForwardOpenMinimumLength)
            return;
        sizeOffset = kForwardOpenPathSizeOffset;
        break;
    default:
        return;
    }
    const int pathSize = 2 * data[sizeOffset];
    const int pathOffset = sizeOffset + 1;
    if (pathSize == 0 || pathSize > length - pathOffset)
        return;
    TranslatePath(data + pathOffset, pathSize, instances);
}

}  // namespace

void TranslateAdapterRequest(QByteArray* message, const AdapterInstances& instances)
{
    if (!message || instances.IsDefault() || message->size() < kFirstItemOffset)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message->constData());
    const int count = U16(bytes + kItemCountOffset);
    if (U16(bytes) != kSendRRData || count == 0 || message->size() < kFirstItemOffset + kItemHeaderSize)
        return;
    auto* data = reinterpret_cast<unsigned char*>(message->data());
    const int size = static_cast<int>(message->size());
    int at = kFirstItemOffset;
    for (int item = 0; item < count && size - at >= kItemHeaderSize; ++item) {
        const std::uint16_t type = U16(data + at);
        const int length = U16(data + at + 2);
        const int body = at + kItemHeaderSize;
        if (length > size - body)
            return;
        if (type == kUnconnectedDataItem && length >= 2)
            TranslateItem(data + body, length, instances);
        at = body + length;
    }
}

void SplitMessages(TranslatedStream* stream, const AdapterInstances& instances)
{
    QByteArray& pending = stream->pending;
    while (pending.size() >= kEncapsulationHeaderSize) {
        const int body = U16(reinterpret_cast<const unsigned char*>(pending.constData()) + 2);
        if (body > kMaxMessageBody) {
            stream->ready.append(pending);
            pending.clear();
            return;
        }
        const int whole = kEncapsulationHeaderSize + body;
        if (pending.size() < whole)
            return;
        QByteArray message = pending.left(whole);
        pending.remove(0, whole);
        TranslateAdapterRequest(&message, instances);
        stream->ready.append(message);
    }
}

void AnnounceListenPort(std::uint8_t* message, std::size_t length, std::uint16_t port)
{
    if (!message || length < kListIdentityPortOffset + 2 || U16(message) != kListIdentity ||
        U16(message + kEncapsulationHeaderSize) == 0 || U16(message + kEncapsulationHeaderSize + 2) != kIdentityItem)
        return;
    message[kListIdentityPortOffset] = static_cast<std::uint8_t>(port >> 8);
    message[kListIdentityPortOffset + 1] = static_cast<std::uint8_t>(port & 0xFF);
}

}  // namespace EthernetIpCipTranslation

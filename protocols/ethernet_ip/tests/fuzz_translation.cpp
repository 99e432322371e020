// libFuzzer target for the adapter's request translation and TCP stream
// splitting. Input: three 16-bit instance numbers, one byte that sets the
// size of the receive chunks, then the bytes of a TCP stream. Checks that
// no byte is lost, added or reordered in length and that a translated
// message keeps its length.
#include "ethernet_ip_cip_translation.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace EthernetIpCipTranslation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kPrefix = 7;
    if (size < kPrefix)
        return 0;
    const AdapterInstances instances{static_cast<std::uint16_t>(data[0] | data[1] << 8),
                                     static_cast<std::uint16_t>(data[2] | data[3] << 8),
                                     static_cast<std::uint16_t>(data[4] | data[5] << 8)};
    const std::size_t chunk = 1 + data[6] * 17u;
    const std::uint8_t* stream = data + kPrefix;
    const std::size_t length = size - kPrefix;

    TranslatedStream translated;
    qsizetype handedOn = 0;
    for (std::size_t at = 0; at < length; at += chunk) {
        const std::size_t count = std::min(chunk, length - at);
        translated.pending.append(reinterpret_cast<const char*>(stream + at), static_cast<qsizetype>(count));
        SplitMessages(&translated, instances);
        handedOn += translated.ready.size();
        translated.ready.clear();
    }
    if (handedOn + translated.pending.size() != static_cast<qsizetype>(length))
        std::abort();

    QByteArray whole(reinterpret_cast<const char*>(stream), static_cast<qsizetype>(length));
    TranslateAdapterRequest(&whole, instances);
    if (whole.size() != static_cast<qsizetype>(length))
        std::abort();

    // An exact-size heap copy, so that a read past the end is caught.
    std::vector<std::uint8_t> reply(stream, stream + length);
    AnnounceListenPort(reply.data(), reply.size(), static_cast<std::uint16_t>(instances.input));
    return 0;
}

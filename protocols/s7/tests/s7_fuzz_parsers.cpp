// Fuzz entry for the S7 parsers that take outside input: the client's reply parsers and the
// server's request parser. The first byte picks what the rest is fed to.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "s7_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace s7wire;
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    const std::vector<std::uint8_t> frame(data + 1, data + size);  // exact size, so ASan sees over-reads
    if (frame.size() >= kTpktSize)
        TpktFrameSize(frame.data());
    IsoConnect connect;
    S7Request request;
    std::uint16_t pdu = 0;
    std::vector<std::uint8_t> out(choice % 64 + 1);
    switch (choice % 6) {
    case 0: ParseConnectRequest(frame.data(), frame.size(), &connect); break;
    case 1: ParseConnectConfirm(frame.data(), frame.size(), &connect); break;
    case 2: ParseSetupReply(frame.data(), frame.size(), 1, &pdu); break;
    case 3: ParseReadReply(frame.data(), frame.size(), 2, out.data(), out.size()); break;
    case 4: ParseWriteReply(frame.data(), frame.size(), 3); break;
    default:
        if (ParseRequest(frame.data(), frame.size(), &request)) {
            // Touch every byte a parsed write item points at.
            std::uint32_t sum = 0;
            for (const RequestItem& item : request.items)
                for (std::size_t i = 0; i < item.dataSize; ++i)
                    sum += item.data[i];
            static_cast<void>(sum);
        }
    }
    return 0;
}

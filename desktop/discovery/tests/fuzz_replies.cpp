// libFuzzer entry for the parsers of outside input: the first byte picks the
// probe whose answer the rest is, or the neighbour-table text.
#include "neighbor_table_parser.h"
#include "probe_replies.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 7) {
    case 0:
        ProbeReplies::judgeEthernetIp(input);
        break;
    case 1:
        ProbeReplies::judgeHttp(input);
        break;
    case 2:
        ProbeReplies::judgeModbus(input);
        break;
    case 3:
        ProbeReplies::judgeMqtt(input);
        break;
    case 4:
        ProbeReplies::judgeOpcUa(input);
        break;
    case 5:
        ProbeReplies::judgeIsoConnectionConfirm(input);
        break;
    default:
        parseNeighborTable(QString::fromLocal8Bit(input));
    }
    return 0;
}

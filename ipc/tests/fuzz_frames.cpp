// Fuzz entry for what a peer can send: the bytes go through a frame decoder
// in one read and through another in two, and every payload either yields
// through the message parser.
#include "frame_codec.h"
#include "ipc_messages.h"

#include <QByteArrayList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype half = bytes.size() / 2;
    ipc::ErrorInfo error;
    for (const QByteArrayList& reads : {QByteArrayList{bytes}, QByteArrayList{bytes.left(half), bytes.mid(half)}}) {
        ipc::FrameDecoder decoder;
        for (const QByteArray& chunk : reads) {
            decoder.Append(chunk);
            while (auto payload = decoder.Next())
                ipc::ParseMessage(*payload, &error);
        }
    }
    return 0;
}

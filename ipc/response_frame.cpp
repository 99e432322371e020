#include "response_frame.h"

#include "frame_codec.h"

#include <algorithm>

namespace ipc {

namespace {

constexpr qsizetype kFrameHeaderBytes = 4;
constexpr qsizetype kLongestEchoedId = 128;

}  // namespace

QByteArray ResponseFrame(Response& response)
{
    const QByteArray frame = EncodeFrame(ToJson(response));
    if (!AboveFrameLimit(frame))
        return frame;
    response = SizeRefusal(response.id, frame.size() - kFrameHeaderBytes);
    return EncodeFrame(ToJson(response));
}

Response SizeRefusal(const QString& id, qsizetype payloadBytes)
{
    // A surrogate pair is kept whole or left out.
    qsizetype kept = std::min(id.size(), kLongestEchoedId);
    if (kept < id.size() && kept > 0 && id.at(kept - 1).isHighSurrogate())
        --kept;
    Response refusal;
    refusal.id = id.left(kept);
    refusal.ok = false;
    refusal.error = {QStringLiteral("rejected"), QStringLiteral("response too large (%1 bytes; the limit is %2)")
                                                     .arg(payloadBytes)
                                                     .arg(kMaxFrameBytes)};
    return refusal;
}

}  // namespace ipc

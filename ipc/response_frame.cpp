#include "response_frame.h"

#include "frame_codec.h"

#include <QJsonDocument>

#include <algorithm>

namespace ipc {

namespace {

constexpr qsizetype kLongestEchoedId = 128;

// The frame with result's empty "protocols" array replaced by the text
// written for it. Object members are written in key order and an id's
// quotes are escaped, so the last such array is result's.
FramePieces FrameWithProtocolsText(const Response& response)
{
    static const QByteArray kEmptyProtocols = QByteArrayLiteral("\"protocols\":[]");
    const QByteArray payload = QJsonDocument(ToJson(response)).toJson(QJsonDocument::Compact);
    const qsizetype at = payload.lastIndexOf(kEmptyProtocols);
    if (at < 0)
        return FramePieces::Whole(EncodePayloadFrame(payload));
    const qsizetype cut = at + kEmptyProtocols.size() - 2;
    const qsizetype length = payload.size() - 2 + response.protocolsText.size();
    QByteArray head = FrameHeader(length, cut);
    head.append(QByteArrayView(payload).first(cut));
    return {{head, response.protocolsText, payload.sliced(cut + 2)}, kFrameHeaderBytes + length};
}

}  // namespace

FramePieces ResponseFrame(Response& response)
{
    FramePieces frame = response.protocolsText.isEmpty() ? FramePieces::Whole(EncodeFrame(ToJson(response)))
                                                         : FrameWithProtocolsText(response);
    if (frame.size - kFrameHeaderBytes <= static_cast<qint64>(kMaxFrameBytes))
        return frame;
    response = SizeRefusal(response.id, frame.size - kFrameHeaderBytes);
    return FramePieces::Whole(EncodeFrame(ToJson(response)));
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

#include "frame_codec.h"

#include "ipc_messages.h"

#include <QJsonDocument>
#include <QtEndian>

namespace ipc {

namespace {
constexpr qsizetype kHeaderBytes = 4;
}

QByteArray EncodeFrame(const QJsonObject& object)
{
    return EncodePayloadFrame(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray EncodePayloadFrame(const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(kHeaderBytes + payload.size());
    frame.resize(kHeaderBytes);
    qToBigEndian(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

bool AboveFrameLimit(const QByteArray& frame)
{
    return frame.size() - kHeaderBytes > static_cast<qsizetype>(kMaxFrameBytes);
}

void FrameDecoder::Append(const QByteArray& bytes)
{
    if (failed)
        return;
    if (consumed > 0) {
        buffer.remove(0, consumed);
        consumed = 0;
    }
    buffer.append(bytes);
}

std::optional<QByteArray> FrameDecoder::Next()
{
    const qsizetype available = buffer.size() - consumed;
    if (failed || available < kHeaderBytes)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + consumed);
    // Refused on the header alone, before the body is buffered.
    if (length > kMaxFrameBytes) {
        failed = true;
        refusedLength = length;
        buffer.clear();
        buffer.squeeze();
        consumed = 0;
        return std::nullopt;
    }
    if (available < kHeaderBytes + static_cast<qsizetype>(length))
        return std::nullopt;
    QByteArray payload = buffer.mid(consumed + kHeaderBytes, length);
    consumed += kHeaderBytes + length;
    if (consumed == buffer.size()) {
        buffer.clear();
        consumed = 0;
    }
    return payload;
}

}  // namespace ipc

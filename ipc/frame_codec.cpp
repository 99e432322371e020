#include "frame_codec.h"

#include "ipc_messages.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QtEndian>

#include <algorithm>
#include <utility>

namespace ipc {

QByteArray EncodeFrame(const QJsonObject& object)
{
    return EncodePayloadFrame(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray EncodePayloadFrame(const QByteArray& payload)
{
    QByteArray frame = FrameHeader(payload.size(), payload.size());
    frame.append(payload);
    return frame;
}

QByteArray FrameHeader(qsizetype payloadBytes, qsizetype reserved)
{
    QByteArray header;
    header.reserve(kFrameHeaderBytes + reserved);
    header.resize(kFrameHeaderBytes);
    qToBigEndian(static_cast<quint32>(payloadBytes), header.data());
    return header;
}

bool AboveFrameLimit(const QByteArray& frame)
{
    return frame.size() - kFrameHeaderBytes > static_cast<qsizetype>(kMaxFrameBytes);
}

void FrameDecoder::Append(const QByteArray& bytes)
{
    if (failed)
        return;
    DropConsumed();
    buffer.append(bytes);
    ReserveFrame();
}

qint64 FrameDecoder::ReadFrom(QIODevice& device, qint64 most)
{
    if (failed || most <= 0)
        return 0;
    DropConsumed();
    ReserveFrame();
    const qsizetype had = buffer.size();
    buffer.resize(had + most);
    const qint64 got = device.read(buffer.data() + had, most);
    buffer.resize(had + std::max<qint64>(got, 0));
    ReserveFrame();
    return got;
}

void FrameDecoder::DropConsumed()
{
    if (consumed > 0) {
        buffer.remove(0, consumed);
        consumed = 0;
    }
}

void FrameDecoder::ReserveFrame()
{
    if (buffer.size() < kFrameHeaderBytes)
        return;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length <= kMaxFrameBytes)
        buffer.reserve(kFrameHeaderBytes + length);
}

qsizetype FrameDecoder::Wanted() const
{
    const qsizetype available = buffer.size() - consumed;
    if (failed)
        return 0;
    if (available < kFrameHeaderBytes)
        return kFrameHeaderBytes - available;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + consumed);
    if (length > kMaxFrameBytes)
        return 0;
    return std::max<qsizetype>(0, kFrameHeaderBytes + static_cast<qsizetype>(length) - available);
}

std::optional<QByteArray> FrameDecoder::Next()
{
    const qsizetype available = buffer.size() - consumed;
    if (failed || available < kFrameHeaderBytes)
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
    if (available < kFrameHeaderBytes + static_cast<qsizetype>(length))
        return std::nullopt;
    // A buffer holding just this frame gives its bytes up without a copy.
    if (consumed == 0 && buffer.size() == kFrameHeaderBytes + static_cast<qsizetype>(length)) {
        buffer.remove(0, kFrameHeaderBytes);
        return std::exchange(buffer, QByteArray());
    }
    QByteArray payload = buffer.mid(consumed + kFrameHeaderBytes, length);
    consumed += kFrameHeaderBytes + length;
    if (consumed == buffer.size()) {
        buffer.clear();
        consumed = 0;
    }
    return payload;
}

}  // namespace ipc

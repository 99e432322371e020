#pragma once

#include <QByteArray>
#include <QJsonObject>

class QIODevice;

#include <optional>

// The frame: a 4-byte big-endian payload length, then the payload (compact
// JSON). There is no other header, delimiter or checksum.
namespace ipc {

// The payload's length before it.
constexpr qsizetype kFrameHeaderBytes = 4;

QByteArray EncodeFrame(const QJsonObject& object);
// The frame of a payload already written.
QByteArray EncodePayloadFrame(const QByteArray& payload);
// The header of a frame whose payload is payloadBytes long, with room
// reserved for that many bytes to follow it.
QByteArray FrameHeader(qsizetype payloadBytes, qsizetype reserved = 0);
// True when a receiver refuses the frame: its payload is above kMaxFrameBytes.
bool AboveFrameLimit(const QByteArray& frame);

// The receiving side of one connection. After an oversized length the decoder
// fails for good: its owner aborts the connection, and only a fresh decoder
// reads again.
class FrameDecoder {
public:
    void Append(const QByteArray& bytes);
    // Reads at most most bytes of device straight into the frame being
    // received, as Append would take them: a large frame is read into room
    // made once for its whole length. Returns what read returned.
    qint64 ReadFrom(QIODevice& device, qint64 most);
    // The next complete payload, or nothing until more bytes arrive.
    std::optional<QByteArray> Next();
    // Bytes still to come before the next payload is complete (the rest of
    // its header, then the rest of its body); 0 once it is, or after a
    // failure. A reader that takes no more than this holds one frame at most.
    qsizetype Wanted() const;
    // Bytes of the next frame received so far.
    qsizetype Buffered() const { return buffer.size() - consumed; }
    bool Failed() const { return failed; }
    // The length the refused frame announced; 0 until one was refused.
    quint32 RefusedLength() const { return refusedLength; }

private:
    // Drops the payloads handed out from the front of buffer.
    void DropConsumed();
    // Room for the whole frame once its length is known, so that a large
    // body arriving in pieces is not copied again at every growth.
    void ReserveFrame();

    QByteArray buffer;
    // Bytes at the front of buffer already handed out; dropped in one go so
    // that several frames from one read cost one move.
    qsizetype consumed = 0;
    bool failed = false;
    quint32 refusedLength = 0;
};

}  // namespace ipc

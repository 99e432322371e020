#include "qos0_publish_buffer.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace {

constexpr char kPublishQos0 = 0x30;
constexpr qsizetype kMostTopicBytes = 0xffff;

void AppendRemainingLength(QByteArray& out, qsizetype length)
{
    // Seven bits a byte, the lowest first, the top bit saying more follow.
    do {
        char digit = static_cast<char>(length & 0x7f);
        length >>= 7;
        if (length > 0)
            digit = static_cast<char>(digit | 0x80);
        out.append(digit);
    } while (length > 0);
}

}  // namespace

bool Qos0PublishBuffer::Append(const QByteArray& topic, const char* payload, qsizetype size, bool mqtt5)
{
    const qsizetype remaining = 2 + topic.size() + (mqtt5 ? 1 : 0) + size;
    qsizetype packet = 2 + remaining;
    for (qsizetype rest = remaining >> 7; rest > 0; rest >>= 7)
        ++packet;
    if (topic.isEmpty() || topic.size() > kMostTopicBytes || packet > mostPacketBytes
        || bytes.size() - sent + packet > kMostWaitingBytes)
        return false;
    if (sent > 0 && sent >= bytes.size() / 2) {
        bytes.remove(0, sent);
        sent = 0;
    }
    bytes.append(kPublishQos0);
    AppendRemainingLength(bytes, remaining);
    bytes.append(static_cast<char>(topic.size() >> 8));
    bytes.append(static_cast<char>(topic.size() & 0xff));
    bytes.append(topic);
    if (mqtt5)
        bytes.append('\0');
    bytes.append(payload, size);
    ++publishes;
    return true;
}

Qos0PublishBuffer::Written Qos0PublishBuffer::WriteTo(int socket)
{
    Written written;
    while (!IsEmpty()) {
        const ssize_t n = ::send(socket, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return written;
        // The library meets the same failure on its next call and ends the
        // session; what waits here cannot reach the broker any more.
        written.dropped = Clear();
        return written;
    }
    written.publishes = std::exchange(publishes, 0);
    // Keeps its room for the next chunk.
    bytes.resize(0);
    sent = 0;
    return written;
}

qint64 Qos0PublishBuffer::Clear()
{
    bytes.resize(0);
    sent = 0;
    return std::exchange(publishes, 0);
}

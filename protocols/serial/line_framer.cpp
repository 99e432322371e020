#include "line_framer.h"

#include <utility>

namespace Protocols {

LineFramer::LineFramer(char terminator) : terminator(terminator) {}

QList<QByteArray> LineFramer::Append(const QByteArray& bytes, bool* dropped)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start <= bytes.size()) {
        const qsizetype end = bytes.indexOf(terminator, start);
        const bool complete = end >= 0;
        const qsizetype length = (complete ? end : bytes.size()) - start;
        if (!discarding && pending.size() + length > kMaxLineBytes) {
            pending.clear();
            discarding = true;
            if (dropped)
                *dropped = true;
        }
        if (!discarding)
            pending.append(bytes.constData() + start, length);
        if (!complete)
            break;
        if (!discarding)
            lines.append(std::exchange(pending, QByteArray()));
        discarding = false;
        start = end + 1;
    }
    return lines;
}

void LineFramer::Clear()
{
    pending.clear();
    discarding = false;
}

}  // namespace Protocols

#pragma once

#include <QByteArray>
#include <QList>

namespace Protocols {

// Cuts a byte stream into lines at one terminator byte. An unfinished line is
// held until its terminator arrives, but never beyond kMaxLineBytes: a line
// that grows past the bound is dropped whole, up to and including its
// terminator, so a peer that never ends its lines cannot exhaust memory.
class LineFramer {
public:
    static constexpr qsizetype kMaxLineBytes = 1024 * 1024;

    explicit LineFramer(char terminator);

    // Appends bytes and returns the lines they complete, in order, without
    // their terminators. Sets *dropped when a line passed the bound.
    QList<QByteArray> Append(const QByteArray& bytes, bool* dropped);
    // Forgets the unfinished line.
    void Clear();
    qsizetype PendingSize() const { return pending.size(); }

private:
    char terminator;
    QByteArray pending;
    bool discarding = false;  // skipping the rest of an overlong line
};

}  // namespace Protocols

#pragma once

#include "ipc_messages.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ipc {

// A frame to write, in pieces written one after another: a listing's text is
// a piece of its own, shared with every answer that carries it rather than
// copied into each (it runs to megabytes, and a fresh copy of that size
// costs the thread that makes it a page fault for every page).
struct FramePieces {
    QList<QByteArray> pieces;
    qint64 size = 0;

    static FramePieces Whole(const QByteArray& frame) { return {{frame}, frame.size()}; }
};

// The frame of a response. Every client aborts on a frame above the limit and
// the caller would retry into the same wall, so such an answer is replaced by
// a refusal that says how large it was (response is then that refusal).
FramePieces ResponseFrame(Response& response);

// The refusal of an answer of payloadBytes bytes to the request with id. It
// echoes only the first 128 characters of the id, so it is small whatever the
// caller sent.
Response SizeRefusal(const QString& id, qsizetype payloadBytes);

}  // namespace ipc

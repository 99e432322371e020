#pragma once

#include "ipc_messages.h"

#include <QByteArray>
#include <QString>

namespace ipc {

// The frame of a response. Every client aborts on a frame above the limit and
// the caller would retry into the same wall, so such an answer is replaced by
// a refusal that says how large it was (response is then that refusal).
QByteArray ResponseFrame(Response& response);

// The refusal of an answer of payloadBytes bytes to the request with id. It
// echoes only the first 128 characters of the id, so it is small whatever the
// caller sent.
Response SizeRefusal(const QString& id, qsizetype payloadBytes);

}  // namespace ipc

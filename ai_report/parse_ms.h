#pragma once

#include <QString>

namespace AiReport {

// Milliseconds since the epoch of an ISO 8601 date and time (with or without
// milliseconds; a text without zone designator is local time), or -1.
qint64 ParseMs(const QString& text);

}  // namespace AiReport

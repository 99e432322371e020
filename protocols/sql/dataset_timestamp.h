#pragma once

#include <QVariant>
#include <QtGlobal>

// Milliseconds since the Unix epoch of a timestamp value read from a tag
// table: fallback for an empty value, -1 for one that is no date-time.
// Texts without a zone or offset are read as UTC; an offset or zone the
// value carries is applied.
qint64 DatasetTimestampMs(const QVariant& value, qint64 fallback);

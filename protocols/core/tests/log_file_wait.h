#pragma once

#include <QStringList>

// The event log's files as a test reads them.
namespace LogFiles {

// Waits (processing events) for a line of the log files under the log root
// that holds every fragment; the files are flushed every two seconds.
bool WaitForLine(const QStringList& fragments, int timeout_ms = 6000);

}  // namespace LogFiles

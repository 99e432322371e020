#pragma once

#include <QString>

// Where the log files live. The service points the root at its state
// directory before the log manager starts; other processes use the default.
namespace LogPaths {

// The configured root, or "logs" under the application's writable data
// location when none is configured. Computed on every call.
QString Root();

// Sets the directory that holds "daily" and "protocols"; an empty string
// restores the default.
void SetRoot(const QString& root);

}  // namespace LogPaths

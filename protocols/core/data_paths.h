#pragma once

#include <QString>

// Where drivers keep the files they make for themselves (the report runner's
// models and reports, the OPC UA client's certificate folders). The service
// points the root at its state directory before any protocol starts, so that
// all it writes lies under that directory; other processes use the default.
namespace DataPaths {

// The configured root, or the application's writable data location when none
// is configured. Computed on every call.
QString Root();

// Sets the root; an empty string restores the default.
void SetRoot(const QString& root);

}  // namespace DataPaths

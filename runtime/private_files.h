#pragma once

#include <QByteArray>
#include <QString>

namespace runtime {

// Creates path and its missing parents with mode 0700; directories that
// already exist keep their mode. True when path is a directory afterwards;
// otherwise *error (when given) names the directory that failed and why.
bool MakePrivateDirectory(const QString& path, QString* error = nullptr);

// Replaces path atomically (QSaveFile) with data, owner read and write only
// from before the first byte, whatever the umask. On failure *error holds the
// save file's error text (error may be null) and the old file stays.
bool WritePrivateFile(const QString& path, const QByteArray& data, QString* error);

}  // namespace runtime

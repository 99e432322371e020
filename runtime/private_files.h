#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace runtime {

// Creates path and its missing parents with mode 0700; directories that
// already exist keep their mode. True when path is a directory afterwards;
// otherwise *error (when given) names the directory that failed and why.
bool MakePrivateDirectory(const QString& path, QString* error = nullptr);

// Replaces path atomically (QSaveFile) with data, owner read and write only
// from before the first byte, whatever the umask. On failure *error holds the
// save file's error text (error may be null) and the old file stays.
// beforeCommit, when given, runs once data is written and flushed and just
// before it takes path's place; a reason it returns cancels the write and
// becomes *error.
bool WritePrivateFile(const QString& path, const QByteArray& data, QString* error,
                      const std::function<std::optional<QString>()>& beforeCommit = {});

// Makes path a second name of the file existing, replacing whatever path held
// in one step, so that path holds existing's bytes without a copy being
// written. Only for a regular file of this user with mode 0600 on the same
// file system as path; its data is flushed to disk first. False, with path
// untouched, when any of that does not hold.
bool LinkPrivateFile(const QString& existing, const QString& path);

// Leaves path, a regular file of this user (not followed when a symbolic
// link), readable and writable by its owner only. False when it is no such
// file, or its mode would have to change while it has other names, or
// cannot.
bool RestrictToOwner(const QString& path);

// What tells one state of a file from another without reading it: its device
// and inode, size and modification and change times. Any write, rename over
// it, link or mode change gives a different identity.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at path; none when there is none.
std::optional<FileIdentity> IdentifyFile(const QString& path);

// Flushes the data of the file at path to disk while it still has the
// identity expected; false when it has not, or the flush failed.
bool FlushFile(const QString& path, const FileIdentity& expected);

}  // namespace runtime

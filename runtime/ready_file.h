#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace runtime {

// An unnamed owner-only file made in a directory before a save needs it,
// with its pages already in memory. Writing megabytes into a file taken
// afresh makes the system find a new page for every few kilobytes, which on
// a busy machine was most of a save's time; made ahead, off the thread that
// answers, the save only copies its bytes in. The file takes a name only
// once its data is on disk, as WritePrivateFile's does.
class ReadyFile {
public:
    // A file in directory with room for bytes; none when the file system
    // cannot make an unnamed file, and the caller writes as it always did.
    static std::optional<ReadyFile> Make(const QString& directory, qint64 bytes);

    ReadyFile(ReadyFile&& other) noexcept;
    ReadyFile& operator=(ReadyFile&& other) noexcept;
    ReadyFile(const ReadyFile&) = delete;
    ReadyFile& operator=(const ReadyFile&) = delete;
    ~ReadyFile();

    const QString& Directory() const { return directory; }

    // Writes data, flushes it to disk and puts it in path's place (path
    // being in Directory()), running beforeCommit just before as
    // WritePrivateFile does. None when the data could not be written and
    // named, with path and everything else as they were: the caller then
    // writes it the usual way, which tells why. Otherwise whether path now
    // holds data, *error (when given) saying why not. Used once.
    std::optional<bool> Commit(const QString& path, const QByteArray& data, QString* error,
                               const std::function<std::optional<QString>()>& beforeCommit);

private:
    ReadyFile(int descriptor, QString directory);
    // A name beside path for the written file, which then replaces path.
    std::optional<QByteArray> LinkBeside(const QString& path);

    int descriptor = -1;
    QString directory;
};

}  // namespace runtime

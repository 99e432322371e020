#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace runtime {

// An unnamed owner-only file made in a directory before a save needs it,
// holding the text of the last save. Most saves change a few lines of a text
// of megabytes; writing all of it anew into a fresh file made the system find
// a page for every few kilobytes, which on a busy machine was most of a
// save's time. Made ahead, off the thread that answers, the save writes only
// the blocks that differ. The file takes a name only once its data is on
// disk, as WritePrivateFile's does.
class ReadyFile {
public:
    // A file in directory holding content; none when the file system cannot
    // make an unnamed file or write it, and the caller writes as it always
    // did.
    static std::optional<ReadyFile> Make(const QString& directory, const QByteArray& content);

    ReadyFile(ReadyFile&& other) noexcept;
    ReadyFile& operator=(ReadyFile&& other) noexcept;
    ReadyFile(const ReadyFile&) = delete;
    ReadyFile& operator=(const ReadyFile&) = delete;
    ~ReadyFile();

    const QString& Directory() const { return directory; }

    // Makes the file hold data, writing what differs from its content,
    // flushes it to disk and puts it in path's place (path
    // being in Directory()), running beforeCommit just before as
    // WritePrivateFile does. None when the data could not be written and
    // named, with path and everything else as they were: the caller then
    // writes it the usual way, which tells why. Otherwise whether path now
    // holds data, *error (when given) saying why not. Used once.
    std::optional<bool> Commit(const QString& path, const QByteArray& data, QString* error,
                               const std::function<std::optional<QString>()>& beforeCommit);

private:
    ReadyFile(int descriptor, QString directory, QByteArray content);
    // Writes the blocks of data that differ from content.
    bool WriteChanged(const QByteArray& data);
    // A name beside path for the written file, which then replaces path.
    std::optional<QByteArray> LinkBeside(const QString& path);

    int descriptor = -1;
    QString directory;
    QByteArray content;
};

}  // namespace runtime

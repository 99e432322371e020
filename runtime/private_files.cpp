#include "private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace runtime {

namespace {

// Why path, or the directory that would hold it, cannot be written; empty
// when the system sees no reason.
QString WriteAccessFailure(const QString& path)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.exists() ? info.absoluteFilePath() : info.absolutePath());
    if (::access(target.constData(), W_OK) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Qt's text, with the system's reason added where Qt left it out (a
// read-only file system reads "Existing file ... is not writable").
QString WithSystemReason(const QString& text, const QString& path)
{
    const QString reason = WriteAccessFailure(path);
    if (reason.isEmpty() || text.contains(reason))
        return text;
    return QStringLiteral("%1: %2").arg(text, reason);
}

}  // namespace

bool MakePrivateDirectory(const QString& path, QString* error)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !MakePrivateDirectory(parent, error))
        return false;
    // mkdir applies the umask, which can only take bits away from 0700.
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(absolute, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (QFileInfo(absolute).isDir())
        return true;
    if (error)
        *error = QStringLiteral("cannot create %1: it exists and is not a directory").arg(absolute);
    return false;
}

bool WritePrivateFile(const QString& path, const QByteArray& data, QString* error,
                      const std::function<std::optional<QString>()>& beforeCommit)
{
    QSaveFile file(path);
    const auto fail = [&] {
        if (error)
            *error = WithSystemReason(file.errorString(), path);
        file.cancelWriting();
        return false;
    };
    // Unbuffered, so that a write the disk refuses fails here with the
    // system's reason instead of later in a flush that loses it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail();
    // A full disk first takes part of the data without an error; the next
    // write is the one that fails and says why.
    for (qint64 written = 0; written < data.size();) {
        const qint64 step = file.write(data.constData() + written, data.size() - written);
        if (step <= 0)
            return fail();
        written += step;
    }
    if (beforeCommit) {
        if (const std::optional<QString> reason = beforeCommit()) {
            if (error)
                *error = *reason;
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        if (error)
            *error = WithSystemReason(file.errorString(), path);
        return false;
    }
    return true;
}

bool LinkPrivateFile(const QString& existing, const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(existing).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    struct stat source {};
    const bool fit = ::fstat(descriptor, &source) == 0 && S_ISREG(source.st_mode) &&
                     (source.st_mode & 07777) == 0600 && source.st_uid == ::geteuid() && ::fdatasync(descriptor) == 0;
    ::close(descriptor);
    if (!fit)
        return false;
    // The new name is made beside path and renamed over it, so that path
    // never lacks a file; it must name the file just checked.
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".link"));
    ::unlink(temporary.constData());
    if (::link(QFile::encodeName(existing).constData(), temporary.constData()) != 0)
        return false;
    struct stat linked {};
    if (::stat(temporary.constData(), &linked) != 0 || linked.st_ino != source.st_ino ||
        linked.st_dev != source.st_dev || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool RestrictToOwner(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    struct stat status {};
    // A file with names elsewhere is left alone: its mode is theirs too.
    const bool done = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
                      ((status.st_mode & 07777) == 0600 || (status.st_nlink == 1 && ::fchmod(descriptor, 0600) == 0));
    ::close(descriptor);
    return done;
}

std::optional<FileIdentity> IdentifyFile(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<qint64>(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    return FileIdentity{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino),
                        static_cast<qint64>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

bool FlushFile(const QString& path, const FileIdentity& expected)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    struct stat status {};
    const bool flushed = ::fstat(descriptor, &status) == 0 && static_cast<quint64>(status.st_dev) == expected.device &&
                         static_cast<quint64>(status.st_ino) == expected.inode && status.st_size == expected.size &&
                         ::fdatasync(descriptor) == 0;
    ::close(descriptor);
    return flushed;
}

}  // namespace runtime

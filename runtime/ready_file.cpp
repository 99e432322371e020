#include "ready_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace runtime {

namespace {

constexpr qint64 kReadStep = 1024 * 1024;
// Tries at a free name beside the file to be replaced.
constexpr int kNameTries = 8;

bool WriteAll(int descriptor, const QByteArray& data)
{
    for (qint64 written = 0; written < data.size();) {
        const ssize_t step = ::pwrite(descriptor, data.constData() + written, data.size() - written, written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

}  // namespace

std::optional<ReadyFile> ReadyFile::Make(const QString& directory, qint64 bytes)
{
    const int descriptor = ::open(QFile::encodeName(directory).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::nullopt;
    ReadyFile file(descriptor, directory);
    // The umask may have taken the owner's bits; nobody else's are given.
    if (::fchmod(descriptor, 0600) != 0 || ::ftruncate(descriptor, bytes) != 0)
        return std::nullopt;
    // Reading the empty file through puts its pages in memory, where the
    // save's bytes are then copied; the file stays without disk blocks.
    QByteArray step(kReadStep, Qt::Uninitialized);
    for (qint64 offset = 0; offset < bytes;) {
        const ssize_t read = ::pread(descriptor, step.data(), step.size(), offset);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        offset += read;
    }
    return file;
}

ReadyFile::ReadyFile(int descriptor, QString directory)
    : descriptor(descriptor)
    , directory(std::move(directory))
{
}

ReadyFile::ReadyFile(ReadyFile&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1))
    , directory(std::move(other.directory))
{
}

ReadyFile& ReadyFile::operator=(ReadyFile&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        directory = std::move(other.directory);
    }
    return *this;
}

ReadyFile::~ReadyFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

std::optional<QByteArray> ReadyFile::LinkBeside(const QString& path)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor);
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const QByteArray name = QFile::encodeName(path) + ".ready." +
            QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> ReadyFile::Commit(const QString& path, const QByteArray& data, QString* error,
                                      const std::function<std::optional<QString>()>& beforeCommit)
{
    if (descriptor < 0)
        return std::nullopt;
    const auto usedUp = qScopeGuard([this] { ::close(std::exchange(descriptor, -1)); });
    const bool written = WriteAll(descriptor, data) && ::ftruncate(descriptor, data.size()) == 0 &&
        ::fdatasync(descriptor) == 0;
    const std::optional<QByteArray> name = written ? LinkBeside(path) : std::nullopt;
    if (!name)
        return std::nullopt;
    if (beforeCommit) {
        if (const std::optional<QString> reason = beforeCommit()) {
            ::unlink(name->constData());
            if (error)
                *error = *reason;
            return false;
        }
    }
    if (::rename(name->constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(name->constData());
        if (error)
            *error = QStringLiteral("cannot replace %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

}  // namespace runtime

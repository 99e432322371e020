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

// Blocks compared and written whole: large enough that a change of a few
// lines costs one write, small enough that it costs little more.
constexpr qsizetype kBlock = 64 * 1024;
// Tries at a free name beside the file to be replaced.
constexpr int kNameTries = 8;

bool WriteAt(int descriptor, const char* data, qsizetype size, qsizetype offset)
{
    for (qsizetype written = 0; written < size;) {
        const ssize_t step = ::pwrite(descriptor, data + written, size - written, offset + written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

}  // namespace

std::optional<ReadyFile> ReadyFile::Make(const QString& directory, const QByteArray& content)
{
    const int descriptor = ::open(QFile::encodeName(directory).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::nullopt;
    ReadyFile file(descriptor, directory, content);
    // The umask may have taken the owner's bits; nobody else's are given.
    if (::fchmod(descriptor, 0600) != 0 || !WriteAt(descriptor, content.constData(), content.size(), 0))
        return std::nullopt;
    return file;
}

ReadyFile::ReadyFile(int descriptor, QString directory, QByteArray content)
    : descriptor(descriptor)
    , directory(std::move(directory))
    , content(std::move(content))
{
}

ReadyFile::ReadyFile(ReadyFile&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1))
    , directory(std::move(other.directory))
    , content(std::move(other.content))
{
}

ReadyFile& ReadyFile::operator=(ReadyFile&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        directory = std::move(other.directory);
        content = std::move(other.content);
    }
    return *this;
}

ReadyFile::~ReadyFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool ReadyFile::WriteChanged(const QByteArray& data)
{
    const qsizetype same = qMin(content.size(), data.size());
    // A run of differing blocks is written in one go.
    qsizetype from = -1;
    for (qsizetype offset = 0; offset < data.size(); offset += kBlock) {
        const qsizetype length = qMin(kBlock, data.size() - offset);
        const bool changed = offset + length > same ||
            std::memcmp(data.constData() + offset, content.constData() + offset, length) != 0;
        if (changed && from < 0)
            from = offset;
        if (!changed && from >= 0) {
            if (!WriteAt(descriptor, data.constData() + from, offset - from, from))
                return false;
            from = -1;
        }
    }
    return from < 0 || WriteAt(descriptor, data.constData() + from, data.size() - from, from);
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
    const bool written = WriteChanged(data) && ::ftruncate(descriptor, data.size()) == 0 &&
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

#include "configuration_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

template <typename T>
std::optional<T> Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

// Where a parse error lies, as an editor counts: lines and byte columns from 1.
QString Position(const QByteArray& bytes, int offset)
{
    const QByteArray before = bytes.left(offset);
    const qsizetype line = before.count('\n') + 1;
    const qsizetype column = before.size() - before.lastIndexOf('\n');
    return QStringLiteral("%1:%2").arg(line).arg(column);
}

}  // namespace

std::optional<QByteArray> ReadRegularFile(const QString& path, qint64 mostBytes, const QString& cannotRead,
                                          const QString& tooLarge, QString* error)
{
    const auto cannot = [&](const QString& reason) { return Fail<QByteArray>(error, cannotRead.arg(path, reason)); };
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return cannot(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return cannot(file.errorString());
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        return cannot(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(info.st_mode))
        return cannot(QString::fromLocal8Bit(std::strerror(EISDIR)));
    if (!S_ISREG(info.st_mode))
        return cannot(QStringLiteral("not a regular file"));
    if (info.st_size > mostBytes)
        return Fail<QByteArray>(error, tooLarge.arg(path, QString::number(info.st_size), QString::number(mostBytes)));

    // One byte more than allowed tells a file that grew since.
    QByteArray bytes = file.read(mostBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return cannot(file.errorString());
    if (bytes.size() > mostBytes)
        return Fail<QByteArray>(error, tooLarge.arg(path, QString::number(bytes.size()), QString::number(mostBytes)));
    return bytes;
}

std::optional<ConfigurationFile> ReadConfigurationFile(const QString& path, qint64 mostBytes,
                                                       const QString& tooLarge, QString* error)
{
    const std::optional<QByteArray> read =
        ReadRegularFile(path, mostBytes, QStringLiteral("Cannot read %1: %2"), tooLarge, error);
    if (!read)
        return std::nullopt;
    const QByteArray& bytes = *read;
    if (bytes.trimmed().isEmpty())
        return Fail<ConfigurationFile>(error, QStringLiteral("%1 is empty").arg(path));
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError)
        return Fail<ConfigurationFile>(
            error, QStringLiteral("%1:%2: %3").arg(path, Position(bytes, parsed.offset), parsed.errorString()));
    return ConfigurationFile{bytes, document};
}

}  // namespace cli

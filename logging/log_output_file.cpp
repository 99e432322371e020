#include "log_output_file.h"

#include "log_write_health.h"

namespace {
constexpr qsizetype kBufferBytes = 16384;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}  // namespace

bool LogOutputFile::Open(const QString& path)
{
    Close();
    file.setFileName(path);
    // Unbuffered: the buffer here is the only one, so a line is copied once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered,
                   kPrivateFile)) {
        return false;
    }
    if (file.permissions() != kPrivateFile)
        file.setPermissions(kPrivateFile);
    buffer.reserve(kBufferBytes);
    return true;
}

void LogOutputFile::Write(QByteArrayView bytes)
{
    if (buffer.size() + bytes.size() > kBufferBytes)
        Flush();
    if (bytes.size() >= kBufferBytes)
        HandOver(bytes);
    else
        buffer.append(bytes);
}

void LogOutputFile::Flush()
{
    if (!buffer.isEmpty())
        HandOver(buffer);
    buffer.resize(0);
}

void LogOutputFile::HandOver(QByteArrayView bytes)
{
    // A full or read-only file system loses what the buffer held.
    const bool written = file.write(bytes.data(), bytes.size()) == bytes.size();
    if (!health)
        return;
    if (written)
        health->Writing();
    else
        health->Failing(QStringLiteral("Cannot write the log file %1: %2").arg(file.fileName(), file.errorString()));
}

void LogOutputFile::Close()
{
    if (!file.isOpen())
        return;
    Flush();
    file.close();
}

#include "log_output_file.h"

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
        file.write(bytes.data(), bytes.size());
    else
        buffer.append(bytes);
}

void LogOutputFile::Flush()
{
    if (!buffer.isEmpty())
        file.write(buffer);
    buffer.resize(0);
}

void LogOutputFile::Close()
{
    if (!file.isOpen())
        return;
    Flush();
    file.close();
}

#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <optional>

namespace cli {

// The configuration file as read and as parsed.
struct ConfigurationFile {
    QByteArray bytes;
    QJsonDocument document;
};

// The bytes of a regular file of at most mostBytes, opened without waiting
// for a writer, so a FIFO or a device is refused instead of read (a device
// such as /dev/zero would never end). On failure error is cannotRead with %1
// the path and %2 the reason, or tooLarge with %1 the path, %2 its size and
// %3 the limit.
std::optional<QByteArray> ReadRegularFile(const QString& path, qint64 mostBytes, const QString& cannotRead,
                                          const QString& tooLarge, QString* error);

// Reads the configuration file of --file as JSON. What cannot be one is
// refused with the reason in error, before more than mostBytes are read: a
// directory, a FIFO or device (opened without waiting for a writer), a file
// above mostBytes (tooLarge with %1 the path, %2 its size and %3 the limit),
// an empty file, and text that is not JSON ("<path>:<line>:<column>: <why>").
std::optional<ConfigurationFile> ReadConfigurationFile(const QString& path, qint64 mostBytes,
                                                       const QString& tooLarge, QString* error);

}  // namespace cli

#include "connections/import_export_file.h"

#include "configuration_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace ImportExportFile {

namespace {

constexpr qint64 kMostImportBytes = 64 * 1024 * 1024;

QString Tr(const char* text)
{
    return QCoreApplication::translate("ViewModel", text);
}

}  // namespace

std::optional<QString> CheckImport(const QString& path)
{
    // The path is typed or picked by hand: a FIFO, a device such as
    // /dev/zero or a huge file must be refused, not read on the window's
    // thread until it hangs or runs out of memory.
    QString error;
    const std::optional<QByteArray> bytes =
        cli::ReadRegularFile(path, kMostImportBytes, Tr("Could not read %1: %2"),
                             Tr("Could not read %1: it is %2 bytes; a configuration may have at most %3."), &error);
    if (!bytes)
        return error;
    if (!QJsonDocument::fromJson(*bytes).isObject())
        return Tr("%1 is not a Korvane configuration.").arg(path);
    return std::nullopt;
}

QString WriteExport(const QString& path, const QJsonObject& configuration)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Before any byte is written: the temporary file becomes the export.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return file.errorString();
    const QByteArray text = QJsonDocument(configuration).toJson(QJsonDocument::Indented);
    if (file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return QString();
}

}  // namespace ImportExportFile

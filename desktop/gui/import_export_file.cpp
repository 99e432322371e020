#include "import_export_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace ImportExportFile {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("ViewModel", text);
}

}  // namespace

std::optional<QString> CheckImport(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Tr("Could not read %1: %2").arg(path, file.errorString());
    if (!QJsonDocument::fromJson(file.readAll()).isObject())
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

#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The files a user imports and exports. Both come from a file dialog, so
// the path may name anything; neither trusts what it finds there.
namespace ImportExportFile {

// Why the file cannot be imported ("Could not read …", "… is not a Korvane
// configuration."), or nothing when it holds a configuration object.
std::optional<QString> CheckImport(const QString& path);

// Writes the configuration as indented JSON, owner-only (it may hold
// passwords), replacing the file only once the whole text is on disk.
// Empty on success, otherwise the error text.
QString WriteExport(const QString& path, const QJsonObject& configuration);

}  // namespace ImportExportFile

#include "service_paths.h"

#include <QDir>
#include <QFileInfo>

namespace runtime {

ServicePaths ServicePaths::ForMachine()
{
    return ServicePaths{
        QStringLiteral("/etc/korvane"),
        QStringLiteral("/var/lib/korvane"),
        QStringLiteral("/run/korvane/service.sock"),
    };
}

ServicePaths ServicePaths::UnderRoot(const QString& root)
{
    const QDir dir(root);
    return ServicePaths{
        dir.filePath(QStringLiteral("config")),
        dir.filePath(QStringLiteral("state")),
        dir.filePath(QStringLiteral("service.sock")),
    };
}

QString ServicePaths::LockDirectory() const
{
    return QFileInfo(ipcEndpoint).absolutePath();
}

QString ServicePaths::ConfigurationFile() const
{
    return QDir(configDirectory).filePath(QStringLiteral("configuration.json"));
}

QString ServicePaths::BackupFile() const
{
    return QDir(stateDirectory).filePath(QStringLiteral("configuration.json.lastgood"));
}

}  // namespace runtime

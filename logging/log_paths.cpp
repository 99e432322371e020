#include "log_paths.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {
QMutex g_root_mutex;
QString g_root;
}  // namespace

namespace LogPaths {

QString Root()
{
    QMutexLocker lock(&g_root_mutex);
    if (!g_root.isEmpty())
        return g_root;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("logs"));
}

void SetRoot(const QString& root)
{
    QMutexLocker lock(&g_root_mutex);
    g_root = root;
}

}  // namespace LogPaths

#include "data_paths.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {
QMutex g_root_mutex;
QString g_root;
}  // namespace

namespace DataPaths {

QString Root()
{
    QMutexLocker lock(&g_root_mutex);
    if (!g_root.isEmpty())
        return g_root;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void SetRoot(const QString& root)
{
    QMutexLocker lock(&g_root_mutex);
    g_root = root;
}

}  // namespace DataPaths

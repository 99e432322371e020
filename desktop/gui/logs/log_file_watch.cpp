#include "logs/log_file_watch.h"

#include "log_files.h"
#include "log_query_service.h"

#include <QDate>
#include <QDir>
#include <QFile>

LogFileWatch::LogFileWatch(QObject* parent) : QObject(parent)
{
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        Follow();
        emit written();
    });
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        Follow();
        emit written();
    });
    Follow();
}

void LogFileWatch::Follow()
{
    const QString folder = LogQueryService().DailyDir();
    // The writer makes the folder when it starts, which may come later.
    if (!watcher.directories().contains(folder) && QDir().mkpath(folder))
        watcher.addPath(folder);
    // A replaced file is a new one to the watcher: it is added again.
    const QString today = QDir(folder).filePath(LogFiles::DailyName(QDate::currentDate()));
    if (!watcher.files().contains(today) && QFile::exists(today))
        watcher.addPath(today);
}

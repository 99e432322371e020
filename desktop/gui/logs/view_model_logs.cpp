// The logs actions of the main page.
#include "window/view_model.h"

#include "logs/log_interval_dialog.h"
#include "log_manager.h"
#include "log_paths.h"
#include "log_query_service.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

QString ViewModel::consultLogs()
{
    if (!LogQueryService::HasRemoteSource()) {
        const int answer = ShowCustomMessage(tr("Do you desire to open the logs folder in the file system?"),
                                             tr("Select 'No' to choose a time interval to consult the logs"),
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                             QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            if (OpenLogsFolderInFileSystem())
                return QStringLiteral("__OPENED_FOLDER__");
            ShowCustomMessage(tr("Logs"), tr("Could not open logs folder."));
            return QStringLiteral("__CANCELED__");
        }
        if (answer != QMessageBox::No)
            return QStringLiteral("__CANCELED__");
    }
    return ConsultLogsByInterval();
}

QString ViewModel::ConsultLogsByInterval()
{
    QDateTime start;
    QDateTime end;
    bool realTime = false;
    LogIntervalDialog dialog(nullptr);
    if (!dialog.SelectInterval(start, end, realTime))
        return QStringLiteral("__CANCELED__");
    if (realTime)
        return QStringLiteral("__REAL_TIME__");
    LogQueryService query;
    return query.loadLogsInRange(start, end);
}

bool ViewModel::OpenLogsFolderInFileSystem() const
{
    const QString root = LogPaths::Root();
    QDir().mkpath(root);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(root));
}

bool ViewModel::deleteAllLogs()
{
    return LogManager::Instance()->clearAllLogs();
}

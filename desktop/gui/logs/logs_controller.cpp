// The logs actions of the main page.
#include "logs/logs_controller.h"

#include "logs/log_file_watch.h"
#include "logs/log_interval_dialog.h"
#include "log_manager.h"
#include "log_paths.h"
#include "log_query_service.h"
#include "messages/window_messages.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

LogsController::LogsController(WindowMessages& shownThrough, bool watch_written_files, QObject* parent)
    : QObject(parent), messages(shownThrough)
{
    if (watch_written_files)
        connect(new LogFileWatch(this), &LogFileWatch::written, this, &LogsController::filesWritten);
}

void LogsController::Consult(std::function<void(const QString&)> chosen)
{
    if (LogQueryService::HasRemoteSource()) {
        chosen(ConsultByInterval());
        return;
    }
    messages.Show(tr("Do you desire to open the logs folder in the file system?"),
                  tr("Select 'No' to choose a time interval to consult the logs"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, QString(),
                  [this, chosen = std::move(chosen)](QMessageBox::StandardButton answer) {
                      if (answer == QMessageBox::No) {
                          chosen(ConsultByInterval());
                          return;
                      }
                      if (answer == QMessageBox::Yes && OpenFolderInFileSystem()) {
                          chosen(QStringLiteral("__OPENED_FOLDER__"));
                          return;
                      }
                      if (answer == QMessageBox::Yes)
                          messages.Show(tr("Logs"), tr("Could not open logs folder."));
                      chosen(QStringLiteral("__CANCELED__"));
                  });
}

QString LogsController::ConsultByInterval()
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

bool LogsController::OpenFolderInFileSystem()
{
    const QString root = LogPaths::Root();
    QDir().mkpath(root);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(root));
}

bool LogsController::DeleteAll()
{
    return LogManager::Instance()->clearAllLogs();
}

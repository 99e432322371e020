#pragma once

#include <QObject>
#include <QString>

#include <functional>

class WindowMessages;

// The logs actions of the main page: the logs folder or an interval of
// lines to read, live lines, and deleting every log. Main thread only.
class LogsController : public QObject {
    Q_OBJECT

public:
    // Follows this process's log writer when watch_written_files (an
    // in-process runtime: the service's logs are read on the logs window's
    // own tick). Asks through messages, which must outlive it.
    LogsController(WindowMessages& messages, bool watch_written_files, QObject* parent = nullptr);

    // Asks, and returns before the answer: chosen then gets the lines of
    // the chosen interval, or "__OPENED_FOLDER__", "__REAL_TIME__" or
    // "__CANCELED__" for what the user chose instead.
    void Consult(std::function<void(const QString&)> chosen);
    bool DeleteAll();

signals:
    // This process's log writer has just written lines.
    void filesWritten();

private:
    QString ConsultByInterval();
    static bool OpenFolderInFileSystem();

    WindowMessages& messages;
};

#pragma once

#include <QFileSystemWatcher>
#include <QObject>

// Tells when the log writer of this process has handed new lines to today's
// daily file (it flushes on a timer of its own), so a live view reads right
// after the flush instead of up to one tick of its own later. The daily
// folder is watched too: today's file appears with a day's first line and
// again after the logs were deleted.
class LogFileWatch : public QObject {
    Q_OBJECT

public:
    explicit LogFileWatch(QObject* parent = nullptr);

signals:
    void written();

private:
    void Follow();

    QFileSystemWatcher watcher;
};

#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

// The names the writer gives the log files, and the files it has written.
namespace LogFiles {

// The name of the daily file of day, and of the hourly file of hour.
QString DailyName(const QDate& day);
QString HourlyName(const QDateTime& hour);
// The day a daily file's name ("yyyy-MM-dd.log") stands for; invalid for any other name.
QDate DayOf(const QString& fileName);
// The hour an hourly file's name ("yyyy-MM-dd_HH.log") stands for; invalid for any other name.
QDateTime HourOf(const QString& fileName);

struct File {
    QString path;
    QDateTime start;  // the first moment the name stands for
    qint64 bytes = 0;
};

// The daily files in dailyDir and the hourly files in the directories under
// protocolsDir, oldest first; files the writer would not name are left out.
QList<File> List(const QString& dailyDir, const QString& protocolsDir);

qint64 TotalBytes(const QList<File>& files);

// The bound on the logs' total size when none is set: the smaller of 4 GiB
// and a tenth of the file system that holds path.
qint64 DefaultSizeLimit(const QString& path);

}  // namespace LogFiles

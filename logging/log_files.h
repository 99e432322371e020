#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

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

// The size of the file system that holds path and what of it is free to use;
// both 0 when it cannot be asked.
struct Space {
    qint64 total = 0;
    qint64 free = 0;
};
Space SpaceOf(const QString& path);
// The free space the logs always leave on a file system of total bytes: the
// smaller of 5 % and 256 MiB, so that the rest of the service can still save.
qint64 FreeSpaceFloor(qint64 total);

// The directory name of a protocol's hourly files: "phex_" and the
// lower-case hex of the name's UTF-8 bytes, or the name itself when it has
// that form already. A name whose directory name would be longer than a
// file name may be keeps the hex of its first bytes, cut where a character
// begins, then "_" and a hash of the whole name; no shorter name maps there.
QString ProtocolDirName(const QString& name);

}  // namespace LogFiles

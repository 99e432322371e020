#include "log_files.h"

#include <QDir>
#include <QStorageInfo>

#include <algorithm>

namespace LogFiles {

namespace {
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");
const QString kHourFormat = QStringLiteral("yyyy-MM-dd_HH");
const QString kSuffix = QStringLiteral(".log");
constexpr qint64 kMostDefaultBytes = qint64(4) << 30;

QStringView BaseName(const QString& fileName)
{
    return fileName.endsWith(kSuffix) ? QStringView(fileName).chopped(kSuffix.size()) : QStringView();
}

void AddFiles(const QString& dir, QDateTime (*startOf)(const QString&), QList<File>& files)
{
    const QFileInfoList infos = QDir(dir).entryInfoList({QLatin1Char('*') + kSuffix}, QDir::Files);
    for (const QFileInfo& info : infos) {
        const QDateTime start = startOf(info.fileName());
        if (start.isValid())
            files.append({info.filePath(), start, info.size()});
    }
}

QDateTime StartOfDay(const QString& fileName)
{
    const QDate day = DayOf(fileName);
    return day.isValid() ? QDateTime(day, QTime(0, 0)) : QDateTime();
}
}  // namespace

QString DailyName(const QDate& day)
{
    return day.toString(kDayFormat) + kSuffix;
}

QString HourlyName(const QDateTime& hour)
{
    return hour.toString(kHourFormat) + kSuffix;
}

QDate DayOf(const QString& fileName)
{
    return QDate::fromString(BaseName(fileName).toString(), kDayFormat);
}

QDateTime HourOf(const QString& fileName)
{
    return QDateTime::fromString(BaseName(fileName).toString(), kHourFormat);
}

QList<File> List(const QString& dailyDir, const QString& protocolsDir)
{
    QList<File> files;
    AddFiles(dailyDir, StartOfDay, files);
    const QStringList protocols = QDir(protocolsDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& protocol : protocols)
        AddFiles(QDir(protocolsDir).filePath(protocol), HourOf, files);
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.start < b.start; });
    return files;
}

qint64 TotalBytes(const QList<File>& files)
{
    qint64 total = 0;
    for (const File& file : files)
        total += file.bytes;
    return total;
}

qint64 DefaultSizeLimit(const QString& path)
{
    const qint64 total = QStorageInfo(path).bytesTotal();
    return total > 0 ? std::min(kMostDefaultBytes, total / 10) : kMostDefaultBytes;
}

}  // namespace LogFiles

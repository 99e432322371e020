#include "log_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStorageInfo>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#endif

#include <algorithm>

namespace LogFiles {

namespace {
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");
const QString kHourFormat = QStringLiteral("yyyy-MM-dd_HH");
const QString kSuffix = QStringLiteral(".log");
constexpr qint64 kMostDefaultBytes = qint64(4) << 30;
constexpr qint64 kMostFloorBytes = qint64(256) << 20;
const QString kDirPrefix = QStringLiteral("phex_");
// The longest file name most file systems take (NAME_MAX), in bytes; the
// directory names are ASCII.
constexpr qsizetype kMostDirNameBytes = 255;
// The hex digits of the hash that tells long names apart.
constexpr qsizetype kHashDigits = 16;

bool IsHexDigit(QChar c)
{
    return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool IsUtf8Continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// A name too long for a directory name of its own: the hex of as many of its
// first bytes as leave room, never cutting a character, then "_" and the
// start of its SHA-256. The "_" keeps it apart from every name that fits.
QString ShortenedDirName(const QByteArray& utf8)
{
    qsizetype prefixBytes = (kMostDirNameBytes - kDirPrefix.size() - 1 - kHashDigits) / 2;
    while (prefixBytes > 0 && IsUtf8Continuation(utf8.at(prefixBytes)))
        --prefixBytes;
    const QByteArray hash = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex().left(kHashDigits);
    return kDirPrefix + QString::fromLatin1(utf8.left(prefixBytes).toHex()) + QLatin1Char('_')
        + QString::fromLatin1(hash);
}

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

Space SpaceOf(const QString& path)
{
#ifdef Q_OS_UNIX
    // statvfs rather than QStorageInfo, which reads the mount table on
    // every call: the writer asks while lines wait.
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {qint64(info.f_blocks) * qint64(info.f_frsize), qint64(info.f_bavail) * qint64(info.f_frsize)};
#else
    const QStorageInfo info(path);
    return {std::max<qint64>(info.bytesTotal(), 0), std::max<qint64>(info.bytesAvailable(), 0)};
#endif
}

qint64 FreeSpaceFloor(qint64 total)
{
    return std::min(kMostFloorBytes, total / 20);
}

QString ProtocolDirName(const QString& name)
{
    if (name.startsWith(kDirPrefix) && name.toUtf8().size() <= kMostDirNameBytes) {
        const QStringView rest = QStringView(name).mid(kDirPrefix.size());
        if (rest.size() % 2 == 0 && std::all_of(rest.begin(), rest.end(), IsHexDigit))
            return name;
    }
    const QByteArray utf8 = name.toUtf8();
    if (kDirPrefix.size() + 2 * utf8.size() > kMostDirNameBytes)
        return ShortenedDirName(utf8);
    return kDirPrefix + QString::fromLatin1(utf8.toHex());
}

}  // namespace LogFiles

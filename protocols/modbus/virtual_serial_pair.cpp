#include "virtual_serial_pair.h"

#include "process_policy.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 1000;
constexpr int kLinkWaitMs = 1000;
constexpr int kLinkPollMs = 10;
constexpr int kStopTimeoutMs = 1000;
const QString kTerminalDirectory = QStringLiteral("/dev/pts/");

bool PathExists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The terminal a link of ours points at, or empty when path is not a link,
// belongs to another user, or points anywhere but at a pseudo-terminal.
QString OwnTerminalLink(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode)
        || info.st_uid != ::geteuid())
        return {};
    const QString target = QFile::symLinkTarget(path);
    return target.startsWith(kTerminalDirectory) ? target : QString();
}

bool WaitForLinks(const QStringList& wanted)
{
    QDeadlineTimer deadline(kLinkWaitMs);
    while (true) {
        if (std::all_of(wanted.cbegin(), wanted.cend(), [](const QString& path) { return PathExists(path); }))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kLinkPollMs);
    }
}

}  // namespace

VirtualSerialPair::VirtualSerialPair(const QString& firstLink, const QString& secondLink, QObject* parent)
    : QObject(parent)
{
    if (!Create({firstLink, secondLink}))
        StopSocat();
}

VirtualSerialPair::~VirtualSerialPair()
{
    StopSocat();
    for (qsizetype i = 0; i < links.size(); ++i) {
        // Another pair may have taken the path since; leave its link alone.
        if (OwnTerminalLink(links.at(i)) == targets.at(i))
            QFile::remove(links.at(i));
    }
}

bool VirtualSerialPair::Create(const QStringList& wanted)
{
    for (const QString& path : wanted) {
        if (!PathExists(path))
            continue;
        if (OwnTerminalLink(path).isEmpty()) {
            qWarning().noquote() << "Virtual serial port path" << path
                                 << "exists and is not a link this gateway made; not replacing it.";
            return false;
        }
        QFile::remove(path);
    }

    const QString program = QStandardPaths::findExecutable(QStringLiteral("socat"));
    socat = new QProcess(this);
    socat->setProcessChannelMode(QProcess::MergedChannels);
    ProcessPolicy::EndWithParent(*socat);
    // socat's diagnostics are of no use here; reading them keeps the pipe
    // from filling.
    connect(socat, &QProcess::readyRead, socat, [process = socat]() { process->readAll(); });
    QStringList arguments{QStringLiteral("-d"), QStringLiteral("-d")};
    for (const QString& path : wanted)
        arguments << QStringLiteral("pty,raw,echo=0,link=%1").arg(path);
    socat->start(program.isEmpty() ? QStringLiteral("socat") : program, arguments, QIODevice::ReadWrite);
    if (!socat->waitForStarted(kStartTimeoutMs)) {
        qWarning().noquote() << "Failed to start socat:" << socat->errorString();
        return false;
    }
    if (!WaitForLinks(wanted)) {
        qWarning().noquote() << "Virtual serial ports not created.";
        return false;
    }
    QStringList made;
    for (const QString& path : wanted) {
        const QString target = OwnTerminalLink(path);
        if (target.isEmpty()) {
            qWarning().noquote() << "Virtual serial ports not created.";
            return false;
        }
        made << target;
    }
    links = wanted;
    targets = made;
    return true;
}

void VirtualSerialPair::StopSocat()
{
    if (!socat)
        return;
    // Killed, not asked to end: socat removes its link paths when it ends
    // cleanly, also when a newer pair has taken them over since. The links
    // that are still ours are removed by the destructor.
    if (socat->state() != QProcess::NotRunning) {
        socat->kill();
        socat->waitForFinished(kStopTimeoutMs);
    }
    delete socat;
    socat = nullptr;
}

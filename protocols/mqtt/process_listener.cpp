#include "process_listener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <unistd.h>

namespace {

constexpr char kListenState[] = "0A";

// Inodes of the sockets among the process's open files.
QSet<QByteArray> SocketInodes(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QString dir = QStringLiteral("/proc/%1/fd/").arg(pid);
    for (const QString& fd : QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t length = ::readlink(QFile::encodeName(dir + fd).constData(), target, sizeof(target) - 1);
        const QByteArray link(target, length > 0 ? length : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    return inodes;
}

// A line of /proc/<pid>/net/tcp[6]: "sl local rem st tx:rx tr:when retr uid timeout inode ...".
bool ListensOn(const QByteArray& line, quint16 port, const QSet<QByteArray>& inodes)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 10 || fields.at(3) != kListenState)
        return false;
    const QByteArray& local = fields.at(1);
    const qsizetype colon = local.lastIndexOf(':');
    bool ok = false;
    return colon > 0 && local.mid(colon + 1).toUShort(&ok, 16) == port && ok && inodes.contains(fields.at(9));
}

}  // namespace

bool ProcessListensOnTcpPort(qint64 pid, quint16 port)
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/net/tcp")))
        return true;
    const QSet<QByteArray> inodes = SocketInodes(pid);
    if (inodes.isEmpty())
        return false;
    for (const char* table : {"tcp", "tcp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (ListensOn(line, port, inodes))
                return true;
    }
    return false;
}

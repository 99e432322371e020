#include "socket_activation.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

namespace service {
namespace {

// The first descriptor systemd passes.
constexpr int kFirstListenFd = 3;
// More than any unit of ours declares; a bogus count cannot make us close
// descriptors we never received.
constexpr int kMaxListenFds = 16;

QString BoundPath(int fd) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX)
        return {};
    const auto pathBytes = static_cast<qsizetype>(length) - static_cast<qsizetype>(offsetof(sockaddr_un, sun_path));
    if (pathBytes <= 0 || address.sun_path[0] == '\0')
        return {};
    return QFile::decodeName(QByteArray(address.sun_path, qstrnlen(address.sun_path, pathBytes)));
}

bool SamePath(const QString& bound, const QString& wanted) {
    return !bound.isEmpty() && QFileInfo(bound).absoluteFilePath() == QFileInfo(wanted).absoluteFilePath();
}

}  // namespace

ActivatedSockets TakeActivatedSockets(const QString& ipcEndpoint, const QString& wakeEndpoint) {
    ActivatedSockets sockets;
    bool pidOk = false;
    bool countOk = false;
    const long long pid = qEnvironmentVariable("LISTEN_PID").toLongLong(&pidOk);
    const int count = qEnvironmentVariable("LISTEN_FDS").toInt(&countOk);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!pidOk || !countOk || pid != ::getpid() || count <= 0)
        return sockets;

    for (int fd = kFirstListenFd; fd < kFirstListenFd + qMin(count, kMaxListenFds); ++fd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        const QString bound = BoundPath(fd);
        if (sockets.ipc < 0 && SamePath(bound, ipcEndpoint)) {
            sockets.ipc = fd;
        } else if (sockets.wake < 0 && SamePath(bound, wakeEndpoint)) {
            sockets.wake = fd;
        } else {
            sockets.closed << QStringLiteral("descriptor %1 (%2)").arg(fd).arg(bound.isEmpty() ? QStringLiteral("unnamed") : bound);
            ::close(fd);
        }
    }
    return sockets;
}

}  // namespace service

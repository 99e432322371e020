#include "systemd_host.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace service {
namespace {

// sun_path holds 108 bytes; one is kept for a terminating zero some peers expect.
constexpr qsizetype kMaxSocketPathBytes = 103;

QByteArray ExtendTimeout(int milliseconds) {
    return QByteArray("EXTEND_TIMEOUT_USEC=") + QByteArray::number(static_cast<qint64>(milliseconds) * 1000);
}

}  // namespace

SystemdHost::SystemdHost(QObject* parent) : QObject(parent) {
    socketPath = qEnvironmentVariable("NOTIFY_SOCKET");
    bool parsed = false;
    const qint64 watchdogUsec = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&parsed);
    if (!socketPath.isEmpty() && parsed && watchdogUsec > 0) {
        watchdogTimer.setInterval(static_cast<int>(qMin<qint64>(watchdogUsec / 2000, INT_MAX)));
        connect(&watchdogTimer, &QTimer::timeout, this, [this] { Notify("WATCHDOG=1"); });
    }
}

bool SystemdHost::Notify(const QByteArray& message) const {
    if (socketPath.isEmpty())
        return false;
    QByteArray path = socketPath.toUtf8();
    if (path.isEmpty() || path.size() > kMaxSocketPathBytes)
        return false;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';  // an abstract socket name

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(path.size()));
    const ssize_t sent = ::sendto(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
    return sent == message.size();
}

void SystemdHost::ReportStarting(int milliseconds) {
    Notify("STATUS=starting\n" + ExtendTimeout(milliseconds));
}

void SystemdHost::ReportRunning(const QString& status) {
    Notify("READY=1\nSTATUS=" + status.toUtf8());
    if (watchdogTimer.interval() >= 1 && !watchdogTimer.isActive())
        watchdogTimer.start();
}

void SystemdHost::ReportStopping(int milliseconds) {
    Notify("STOPPING=1\nSTATUS=stopping\n" + ExtendTimeout(milliseconds));
}

void SystemdHost::ReportStopped(int) {
    watchdogTimer.stop();
}

void SystemdHost::ReportStatus(const QString& status) {
    Notify("STATUS=" + status.toUtf8());
}

}  // namespace service

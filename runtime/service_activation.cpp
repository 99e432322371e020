#include "service_activation.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

namespace runtime {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrameHeaderBytes = 4;
constexpr int kAcceptsPerRound = 256;
constexpr size_t kMostAnswered = 64;
constexpr int kAnsweredKeptMs = 1000;
const char kNotStarted[] = "the installed service could not be started; reinstall or restart it";

QByteArray Frame(const QByteArray& payload) {
    const auto n = static_cast<quint32>(payload.size());
    QByteArray frame(kFrameHeaderBytes, '\0');
    frame[0] = static_cast<char>(n >> 24);
    frame[1] = static_cast<char>(n >> 16);
    frame[2] = static_cast<char>(n >> 8);
    frame[3] = static_cast<char>(n);
    return frame + payload;
}

quint32 FrameLength(const QByteArray& buffer) {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// The next complete frame's JSON object taken off the buffer; false when the
// buffer holds no whole frame yet; *bad when the peer broke the rules.
bool TakeFrame(QByteArray& buffer, QJsonObject* object, bool* bad) {
    *bad = false;
    if (buffer.size() < kFrameHeaderBytes)
        return false;
    const quint32 length = FrameLength(buffer);
    if (length > static_cast<quint32>(ServiceActivation::kMaxRequestBytes)) {
        *bad = true;
        return false;
    }
    if (buffer.size() < kFrameHeaderBytes + static_cast<qsizetype>(length))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(kFrameHeaderBytes, length));
    buffer.remove(0, kFrameHeaderBytes + length);
    if (!document.isObject()) {
        *bad = true;
        return false;
    }
    *object = document.object();
    return true;
}

bool FillAddress(const QString& path, sockaddr_un* address) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes.size() >= static_cast<qsizetype>(sizeof address->sun_path))
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

void SetError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// How often a wake whose asker may have gone looks whether it has.
constexpr int kAbandonCheckMs = 100;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ServiceActivation::~ServiceActivation() {
    if (worker_.joinable()) {
        const char stop = 's';
        (void)!::write(stopPipe_[1], &stop, 1);
        worker_.join();
    }
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            ::close(fd);
}

QString ServiceActivation::WakeSocketPath(const QString& ipcEndpoint) {
    return QFileInfo(ipcEndpoint).absoluteDir().filePath(QStringLiteral("wake.sock"));
}

bool ServiceActivation::Listen(const QString& path, QString* error) {
    sockaddr_un address{};
    if (!FillAddress(path, &address)) {
        SetError(error, QStringLiteral("the socket path is too long: %1").arg(path));
        return false;
    }
    // Only a socket left by an earlier run may be replaced.
    struct stat existing {};
    if (::lstat(address.sun_path, &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            SetError(error, QStringLiteral("%1 exists and is not a socket").arg(path));
            return false;
        }
        ::unlink(address.sun_path);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        SetError(error, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The service host gives the socket the group that may use the service.
    ::chmod(address.sun_path, 0660);
    return Start(fd);
}

bool ServiceActivation::Adopt(int listeningDescriptor) {
    const int flags = ::fcntl(listeningDescriptor, F_GETFL);
    if (flags < 0 || ::fcntl(listeningDescriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    ::fcntl(listeningDescriptor, F_SETFD, FD_CLOEXEC);
    return Start(listeningDescriptor);
}

bool ServiceActivation::Start(int listeningDescriptor) {
    if (worker_.joinable() || ::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listeningDescriptor);
        return false;
    }
    listener_ = listeningDescriptor;
    worker_ = std::thread([this] { Serve(); });
    return true;
}

void ServiceActivation::Serve() {
    const QByteArray reply = Frame(R"({"v":1,"ready":true})");
    // Answered connections whose request may still be on its way, oldest
    // first: each stays open until its request comes, its caller hangs up, a
    // second passes or its room is wanted for a newer one, so that a caller
    // that sends its request after the answer came is not met by a closed
    // socket. No one waits for a place: the newest connection always gets one.
    struct Answered {
        int fd;
        Clock::time_point until;
    };
    std::deque<Answered> answered;
    const auto finish = [](int fd) {
        char request[kMaxRequestBytes];
        // Read first, so that the caller meets the end of the stream after
        // the answer rather than a reset.
        (void)!::recv(fd, request, sizeof request, MSG_DONTWAIT);
        ::close(fd);
    };
    for (;;) {
        std::vector<pollfd> polled{{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Answered& a : answered)
            polled.push_back({a.fd, POLLIN, 0});
        const int timeoutMs = answered.empty() ? -1 : RemainingMs(answered.front().until);
        if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR)
            break;
        if (polled[0].revents)
            break;
        for (size_t i = answered.size(); i-- > 0;) {
            if (polled[i + 2].revents != 0 || RemainingMs(answered[i].until) == 0) {
                finish(answered[i].fd);
                answered.erase(answered.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (!(polled[1].revents & POLLIN))
            continue;
        // A bounded round, so that a stop is seen however fast others connect.
        for (int accepted = 0; accepted < kAcceptsPerRound; ++accepted) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                break;
            // A fresh socket takes the small answer whole.
            (void)!::send(fd, reply.constData(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (answered.size() == kMostAnswered) {
                finish(answered.front().fd);
                answered.pop_front();
            }
            answered.push_back({fd, Clock::now() + std::chrono::milliseconds(kAnsweredKeptMs)});
        }
    }
    for (const Answered& a : answered)
        ::close(a.fd);
}

bool ServiceActivation::Wake(QString* error, const QString& path, int timeoutMs,
                             const std::atomic<bool>* abandoned) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_un address{};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(error, QStringLiteral("cannot contact the installed service"));
        return false;
    }
    bool ready = false;
    const QByteArray request = Frame("{}");
    if (FillAddress(path, &address) && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The service answers as it accepts and may have closed before the
        // request went out; its answer is still there to read.
        (void)!::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
        QByteArray buffer;
        QJsonObject answer;
        bool bad = false;
        while (!bad && !TakeFrame(buffer, &answer, &bad)) {
            pollfd p{fd, POLLIN, 0};
            const int left = RemainingMs(deadline);
            if (left == 0 || (abandoned && abandoned->load()))
                break;
            const int polled = ::poll(&p, 1, abandoned ? std::min(left, kAbandonCheckMs) : left);
            if (polled < 0)
                break;
            if (polled == 0)
                continue;
            char chunk[512];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, n);
        }
        ready = !bad && answer.value(QStringLiteral("ready")).toBool(false);
    }
    ::close(fd);
    if (!ready)
        SetError(error, QString::fromLatin1(kNotStarted));
    return ready;
}

}  // namespace runtime

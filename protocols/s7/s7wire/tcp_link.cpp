#include "tcp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "s7_pdu.h"
#include "s7_result.h"

namespace s7wire {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// 1 when fd is ready for events, 0 at the deadline (none when wait_forever), -1 when stop_fd
// became readable or polling failed.
int WaitFor(int fd, short events, Clock::time_point deadline, bool wait_forever, int stop_fd)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, wait_forever ? -1 : RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (stop_fd >= 0 && fds[1].revents != 0))
            return -1;
        return ready == 0 ? 0 : 1;
    }
}

std::int32_t ReceiveExact(int fd, std::uint8_t* into, std::size_t size, Clock::time_point deadline,
                          bool wait_forever, int stop_fd)
{
    std::size_t got = 0;
    while (got < size) {
        const int ready = WaitFor(fd, POLLIN, deadline, wait_forever, stop_fd);
        if (ready < 0)
            return kErrTcpClosed;
        if (ready == 0)
            return kErrTcpTimeout;
        const ssize_t n = recv(fd, into + got, size - got, 0);
        if (n == 0)
            return kErrTcpClosed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return kErrTcpReceive;
        }
        got += static_cast<std::size_t>(n);
    }
    return kOk;
}

} // namespace

bool ParseIpv4Address(const std::string& text, std::uint32_t* network_order)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return false;
    *network_order = address.s_addr;
    return true;
}

std::int32_t TcpConnect(std::uint32_t address, std::uint16_t port, int timeout_ms, int* fd)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return kErrTcpSocket;
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            close(s);
            return kErrTcpConnect;
        }
        const int ready = WaitFor(s, POLLOUT, Clock::now() + std::chrono::milliseconds(timeout_ms), false, -1);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready <= 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(s);
            return ready == 0 ? kErrTcpTimeout : kErrTcpConnect;
        }
    }
    *fd = s;
    return kOk;
}

std::int32_t SendAll(int fd, const std::vector<std::uint8_t>& bytes, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return kErrTcpSend;
        const int ready = WaitFor(fd, POLLOUT, deadline, false, -1);
        if (ready == 0)
            return kErrTcpTimeout;
        if (ready < 0)
            return kErrTcpSend;
    }
    return kOk;
}

std::int32_t ReceiveFrame(int fd, std::vector<std::uint8_t>* frame, int first_timeout_ms, int rest_timeout_ms,
                          int stop_fd)
{
    frame->assign(kTpktSize, 0);
    const bool wait_forever = first_timeout_ms < 0;
    std::int32_t result = ReceiveExact(fd, frame->data(), 1,
                                       Clock::now() + std::chrono::milliseconds(wait_forever ? 0 : first_timeout_ms),
                                       wait_forever, stop_fd);
    if (result != kOk)
        return result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(rest_timeout_ms);
    result = ReceiveExact(fd, frame->data() + 1, kTpktSize - 1, deadline, false, stop_fd);
    if (result != kOk)
        return result;
    const std::size_t size = TpktFrameSize(frame->data());
    if (size == 0)
        return kErrIsoFrame;
    frame->resize(size);
    return ReceiveExact(fd, frame->data() + kTpktSize, size - kTpktSize, deadline, false, stop_fd);
}

} // namespace s7wire

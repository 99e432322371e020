#include "foreign_peers.h"

#include <QFile>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

int Open(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Sends what the connection still owes of request (under Pipeline, request
// again once it went out whole) as far as the listener takes it in now.
void SendOwed(int fd, const QByteArray& request, bool again, qsizetype& sent)
{
    while (true) {
        if (sent == request.size()) {
            if (!again)
                return;
            sent = 0;
        }
        const ssize_t written = ::send(fd, request.constData() + sent, static_cast<size_t>(request.size() - sent),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written <= 0)
            return;
        sent += written;
    }
}

[[noreturn]] void Attack(const sockaddr_un& address, int count, ForeignPeers::Mode mode, const QByteArray& request,
                         std::atomic<long long>* opened)
{
    // A peer that asks watches only for the hang-up, so it reads nothing.
    const bool asks = mode == ForeignPeers::Mode::Ask || mode == ForeignPeers::Mode::Pipeline;
    const bool again = mode == ForeignPeers::Mode::Pipeline;
    std::vector<pollfd> held(static_cast<size_t>(count), pollfd{-1, 0, 0});
    std::vector<qsizetype> sent(held.size(), 0);
    for (;;) {
        int openedNow = 0;
        for (size_t i = 0; i < held.size(); ++i) {
            if (held[i].fd >= 0)
                continue;
            held[i].fd = Open(address);
            sent[i] = 0;
            openedNow += held[i].fd >= 0 ? 1 : 0;
        }
        *opened += openedNow;
        if (mode == ForeignPeers::Mode::Churn) {
            for (pollfd& p : held) {
                ::close(p.fd);
                p.fd = -1;
            }
            continue;
        }
        // A large request goes out as the listener takes it in, so that one
        // connection it stops reading holds none of the others back.
        for (size_t i = 0; i < held.size(); ++i) {
            if (held[i].fd >= 0 && !request.isEmpty())
                SendOwed(held[i].fd, request, again, sent[i]);
            const bool owes = !request.isEmpty() && (again || sent[i] < request.size());
            held[i].events = static_cast<short>((asks ? POLLRDHUP : POLLIN) | (owes ? POLLOUT : 0));
        }
        // Re-open whatever the listener closed; a refused connect is tried
        // again after a short pause.
        if (::poll(held.data(), held.size(), openedNow == 0 ? 10 : 1000) <= 0)
            continue;
        for (pollfd& p : held) {
            if (p.fd < 0 || (p.revents & ~POLLOUT) == 0)
                continue;
            char byte;
            const bool closed = asks ? (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0
                                     : ::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0;
            if (closed) {
                ::close(p.fd);
                p.fd = -1;
            }
        }
    }
}

}  // namespace

ForeignPeers::ForeignPeers(const QString& path, uid_t uid, gid_t gid, int count, Mode mode, const QByteArray& request)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    opened = new (shared) std::atomic<long long>(0);
    child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Nothing of the test's stays open in the child: a copy of a
        // listener's end of a connection would keep it open after the
        // listener closed it.
        ::close_range(3, ~0U, 0);
        const rlimit files{static_cast<rlim_t>(count) + 64, static_cast<rlim_t>(count) + 64};
        ::setrlimit(RLIMIT_NOFILE, &files);
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(1);
        Attack(address, count, mode, request, opened);
    }
}

ForeignPeers::~ForeignPeers()
{
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    if (opened)
        ::munmap(opened, sizeof *opened);
}

long long ForeignPeers::Opened() const
{
    return opened ? opened->load() : 0;
}

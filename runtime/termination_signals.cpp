#include "termination_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace runtime {

namespace {

// Read by the signal handler (lock-free atomics are async-signal-safe);
// written only on the owner's thread.
std::atomic<TerminationSignals*> g_instance = nullptr;

bool PrepareEnd(int fd)
{
    const int status = ::fcntl(fd, F_GETFL);
    const int descriptor = ::fcntl(fd, F_GETFD);
    return status >= 0 && descriptor >= 0 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, descriptor | FD_CLOEXEC) == 0;
}

void ClosePipe(int& readFd, int& writeFd)
{
    if (readFd >= 0)
        ::close(readFd);
    if (writeFd >= 0)
        ::close(writeFd);
    readFd = -1;
    writeFd = -1;
}

bool SetAction(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}

void RestoreDefaults()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

}  // namespace

class TerminationSignals::Impl {
public:
    explicit Impl(TerminationSignals* owner) : owner(owner) {}

    static void Handler(int signalNumber);
    bool Install();
    void Uninstall();

    static std::atomic<int> g_write_fd;

    TerminationSignals* owner;
    std::unique_ptr<QSocketNotifier> notifier;
    int readFd = -1;
    int writeFd = -1;
    int installedWriteFd = -1;

private:
    void Drain();
    void ClearGlobalState();
};

std::atomic<int> TerminationSignals::Impl::g_write_fd = -1;

void TerminationSignals::Impl::Handler(int)
{
    // The interrupted code may be between a failing call and its errno check.
    const int savedErrno = errno;
    const int fd = g_write_fd;
    if (g_instance.load() != nullptr && fd >= 0) {
        const char byte = 0x01;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool TerminationSignals::Impl::Install()
{
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return false;
    int newRead = ends[0];
    int newWrite = ends[1];
    if (!PrepareEnd(newRead) || !PrepareEnd(newWrite)) {
        ClosePipe(newRead, newWrite);
        return false;
    }
    g_instance = owner;
    // The pipe is in place before the handler is, so a signal that comes at once is kept
    // (read when the notifier below first looks). The handler switches to the new pipe
    // before the earlier one (of a repeated Install) is closed, so it never writes to a
    // closed descriptor.
    g_write_fd = newWrite;
    if (!SetAction(SIGINT, &Impl::Handler) || !SetAction(SIGTERM, &Impl::Handler)) {
        g_write_fd = installedWriteFd;
        ClosePipe(newRead, newWrite);
        if (installedWriteFd < 0) {
            RestoreDefaults();
            ClearGlobalState();
        }
        return false;
    }
    auto newNotifier = std::make_unique<QSocketNotifier>(newRead, QSocketNotifier::Read);
    QObject::connect(newNotifier.get(), &QSocketNotifier::activated, owner, [this]() { Drain(); });
    notifier = std::move(newNotifier);
    ClosePipe(readFd, writeFd);
    readFd = newRead;
    writeFd = newWrite;
    installedWriteFd = newWrite;
    return true;
}

void TerminationSignals::Impl::Uninstall()
{
    if (installedWriteFd < 0)
        return;
    notifier.reset();
    RestoreDefaults();
    ClearGlobalState();
    ClosePipe(readFd, writeFd);
    installedWriteFd = -1;
}

void TerminationSignals::Impl::ClearGlobalState()
{
    g_write_fd = -1;
    g_instance = nullptr;
}

void TerminationSignals::Impl::Drain()
{
    char buffer[16];
    while (::read(readFd, buffer, sizeof(buffer)) > 0) {
    }
    emit owner->terminationRequested();
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent), impl(std::make_unique<Impl>(this)) {}

TerminationSignals::~TerminationSignals()
{
    impl->Uninstall();
}

bool TerminationSignals::Install()
{
    return impl->Install();
}

}  // namespace runtime

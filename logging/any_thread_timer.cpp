#include "any_thread_timer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

itimerspec OnceIn(int ms)
{
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    return spec;
}

}  // namespace

AnyThreadTimer::AnyThreadTimer(int intervalMs, QObject* parent)
    : QObject(parent), intervalMs(intervalMs), fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (fd < 0) {
        qWarning("Cannot create a timer: %s", qUtf8Printable(qt_error_string(errno)));
        return;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &AnyThreadTimer::Expired);
}

AnyThreadTimer::~AnyThreadTimer()
{
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

void AnyThreadTimer::Start()
{
    // An interval of 0 would disarm it.
    const itimerspec spec = OnceIn(qMax(1, intervalMs));
    if (fd >= 0)
        timerfd_settime(fd, 0, &spec, nullptr);
}

void AnyThreadTimer::Stop()
{
    const itimerspec spec{};
    if (fd >= 0)
        timerfd_settime(fd, 0, &spec, nullptr);
}

bool AnyThreadTimer::IsActive() const
{
    itimerspec spec{};
    return fd >= 0 && timerfd_gettime(fd, &spec) == 0 && (spec.it_value.tv_sec != 0 || spec.it_value.tv_nsec != 0);
}

void AnyThreadTimer::Expired()
{
    std::uint64_t expirations = 0;
    // Nothing to read: stopped or started again after it fired.
    if (::read(fd, &expirations, sizeof expirations) != sizeof expirations)
        return;
    emit timeout();
}

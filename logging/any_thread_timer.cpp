#include "any_thread_timer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {

itimerspec OnceIn(std::chrono::nanoseconds delay)
{
    // A zero time would disarm it.
    const long long ns = std::max<long long>(1, delay.count());
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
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
    StartIn(std::chrono::milliseconds(qMax(1, intervalMs)));
}

void AnyThreadTimer::StartIn(std::chrono::nanoseconds delay)
{
    const itimerspec spec = OnceIn(delay);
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

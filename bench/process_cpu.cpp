#include "process_cpu.h"

#include <QFile>
#include <QList>

#include <ctime>
#include <unistd.h>

namespace {

// From /proc, in clock ticks: a hundredth of a second, too coarse for an
// idle process over half a minute.
double TickCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces, in brackets.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    constexpr int kUserTime = 11;
    constexpr int kSystemTime = 12;
    if (fields.size() <= kSystemTime)
        return 0;
    return static_cast<double>(fields[kUserTime].toLongLong() + fields[kSystemTime].toLongLong())
        / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

double ProcessCpuSeconds(qint64 pid)
{
    // The process's CPU clock counts to the nanosecond, threads that ended
    // included.
    clockid_t clock = 0;
    timespec used{};
    if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) == 0 && clock_gettime(clock, &used) == 0)
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    return TickCpuSeconds(pid);
}

#include "process_cpu.h"

#include <QFile>
#include <QList>

#include <unistd.h>

double ProcessCpuSeconds(qint64 pid)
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

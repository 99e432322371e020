#pragma once

#include "system_log.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

// Whether the log files take what is logged, as the writer last found out.
// A failure is reported once when lines start to be lost and once when they
// are written again, not once a line: to the operating-system log when a
// sink is set, else as a Qt warning. Read from any thread.
class LogWriteHealth {
public:
    // Why lines started to be lost; empty while they are written.
    QString Failure() const;
    void SetSink(std::shared_ptr<SystemLog::Sink> sink);

    // Lines are being lost, for reason.
    void Failing(const QString& reason);
    // Lines reached the operating system.
    void Writing();

private:
    void Report(SystemLog::Severity severity, const QString& text);

    std::atomic_bool failing{false};
    mutable QMutex mutex;
    QString failure;
    std::shared_ptr<SystemLog::Sink> sink;
};

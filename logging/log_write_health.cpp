#include "log_write_health.h"

#include <QMutexLocker>
#include <QtDebug>

namespace {
const QString kSubject = QStringLiteral("Log");
}  // namespace

QString LogWriteHealth::Failure() const
{
    QMutexLocker lock(&mutex);
    return failure;
}

void LogWriteHealth::SetSink(std::shared_ptr<SystemLog::Sink> newSink)
{
    QMutexLocker lock(&mutex);
    sink = std::move(newSink);
}

void LogWriteHealth::Failing(const QString& reason)
{
    bool started = false;
    {
        QMutexLocker lock(&mutex);
        // The first reason of an outage stays: the ones that follow (a
        // directory that could not be made, then its file) are its echoes.
        started = failure.isEmpty();
        if (started)
            failure = reason;
        failing = true;
    }
    if (started)
        Report(SystemLog::Severity::Error, QStringLiteral("Log lines are being lost: %1").arg(reason));
}

void LogWriteHealth::Writing()
{
    // Once a buffer reaches the file: the usual answer costs no lock.
    if (!failing.load(std::memory_order_relaxed))
        return;
    {
        QMutexLocker lock(&mutex);
        if (failure.isEmpty())
            return;
        failure.clear();
        failing = false;
    }
    Report(SystemLog::Severity::Info, QStringLiteral("Log lines are written again"));
}

void LogWriteHealth::Report(SystemLog::Severity severity, const QString& text)
{
    std::shared_ptr<SystemLog::Sink> target;
    {
        QMutexLocker lock(&mutex);
        target = sink;
    }
    if (target)
        target->Write(severity, kSubject, text);
    else
        qWarning("%s", qUtf8Printable(text));
}

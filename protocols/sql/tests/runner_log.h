#pragma once

#include "log_manager.h"
#include "system_log.h"

#include <QMutex>
#include <QStringList>

#include <memory>

// Records the progress lines ("AI_REPORT_RUNNER: ...", without the prefix)
// and the error lines that the log manager mirrors while it is installed.
class RunnerLog : public SystemLog::Sink {
public:
    static std::shared_ptr<RunnerLog> Install()
    {
        auto log = std::make_shared<RunnerLog>();
        LogManager::Instance()->SetSystemLogSink(log);
        return log;
    }

    void Write(SystemLog::Severity severity, const QString&, const QString& message) override
    {
        QMutexLocker locker(&mutex);
        static const QString prefix = QStringLiteral("AI_REPORT_RUNNER: ");
        if (severity == SystemLog::Severity::Error)
            errors << message;
        else if (message.startsWith(prefix))
            steps << message.mid(prefix.size());
    }

    QStringList Steps() const
    {
        QMutexLocker locker(&mutex);
        return steps;
    }
    QStringList Errors() const
    {
        QMutexLocker locker(&mutex);
        return errors;
    }
    void Clear()
    {
        QMutexLocker locker(&mutex);
        steps.clear();
        errors.clear();
    }

private:
    mutable QMutex mutex;
    QStringList steps;
    QStringList errors;
};

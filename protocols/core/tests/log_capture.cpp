#include "log_capture.h"

#include "log_manager.h"

#include <QMutex>

namespace LogCapture {

namespace {

QMutex mutex;
QStringList errors;
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

class CaptureSink : public SystemLog::Sink {
public:
    void Write(SystemLog::Severity severity, const QString& subject, const QString& message) override
    {
        if (severity != SystemLog::Severity::Error)
            return;
        QMutexLocker locker(&mutex);
        errors << subject + ": " + message;
    }
};

void HandleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg) {
        QMutexLocker locker(&mutex);
        warnings << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

int CountContaining(const QStringList& lines, const QString& text)
{
    QMutexLocker locker(&mutex);
    int count = 0;
    for (const QString& line : lines)
        count += line.contains(text) ? 1 : 0;
    return count;
}

}  // namespace

void Install()
{
    LogManager::Instance()->SetSystemLogSink(std::make_shared<CaptureSink>());
    previousHandler = qInstallMessageHandler(HandleMessage);
}

void Clear()
{
    QMutexLocker locker(&mutex);
    errors.clear();
    warnings.clear();
}

QStringList Errors()
{
    QMutexLocker locker(&mutex);
    return errors;
}

QStringList Warnings()
{
    QMutexLocker locker(&mutex);
    return warnings;
}

int CountErrorsContaining(const QString& text)
{
    return CountContaining(errors, text);
}

int CountWarningsContaining(const QString& text)
{
    return CountContaining(warnings, text);
}

}  // namespace LogCapture

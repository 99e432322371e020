#include "log_capture.h"

#include "log_manager.h"
#include "log_paths.h"
#include "test_support.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>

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

bool WaitForLogFileLine(const QStringList& fragments, int timeout_ms)
{
    const auto found = [&fragments] {
        QDirIterator files(LogPaths::Root(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine());
                if (std::all_of(fragments.cbegin(), fragments.cend(),
                                [&line](const QString& fragment) { return line.contains(fragment); }))
                    return true;
            }
        }
        return false;
    };
    return TestSupport::WaitUntil(found, timeout_ms);
}

}  // namespace LogCapture

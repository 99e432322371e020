#pragma once

#include "log_event.h"
#include "log_paths.h"
#include "system_log.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// A temporary log root, installed for the lifetime of the fixture.
class LogRootFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.filePath(QStringLiteral("logs"));
        LogPaths::SetRoot(root);
    }
    void TearDown() override { LogPaths::SetRoot(QString()); }

    QString Path(const QString& relative) const { return root + QLatin1Char('/') + relative; }

    QTemporaryDir tmp;
    QString root;
};

// Runs the event loop until done() holds or timeoutMs pass.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The size of every file under dir, in all its subdirectories.
inline qint64 BytesUnder(const QString& dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

inline QStringList ReadLines(const QString& path)
{
    return QString::fromUtf8(ReadAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline LogEvent StatusEvent(const QString& protocol, const QDateTime& time, const QString& status)
{
    LogEvent event;
    event.type = LogEventType::ProtocolStatusChanged;
    event.time = time;
    event.protocol = protocol;
    event.protocolType = QStringLiteral("Modbus TCP Client");
    event.status = status;
    return event;
}

struct SinkRecord {
    SystemLog::Severity severity;
    QString subject;
    QString message;
};

// An operating-system log that keeps what it is given, from any thread.
class RecordingSink : public SystemLog::Sink {
public:
    void Write(SystemLog::Severity severity, const QString& subject, const QString& message) override
    {
        QMutexLocker lock(&mutex);
        records.push_back({severity, subject, message});
    }
    std::vector<SinkRecord> Records()
    {
        QMutexLocker lock(&mutex);
        return records;
    }

private:
    QMutex mutex;
    std::vector<SinkRecord> records;
};

// Captures Qt warnings and critical messages, from any thread, while it
// exists.
class MessageCapture {
public:
    MessageCapture()
    {
        QMutexLocker lock(&Mutex());
        Store().clear();
        previous = qInstallMessageHandler(&MessageCapture::Handle);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }

    QStringList Messages() const
    {
        QMutexLocker lock(&Mutex());
        return Store();
    }

private:
    static QMutex& Mutex()
    {
        static QMutex mutex;
        return mutex;
    }
    static QStringList& Store()
    {
        static QStringList messages;
        return messages;
    }
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtWarningMsg && type != QtCriticalMsg)
            return;
        QMutexLocker lock(&Mutex());
        Store() << text;
    }
    QtMessageHandler previous;
};

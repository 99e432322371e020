#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

class LogWriteHealth;

// A log file open for appending, readable and writable by the service
// alone, whatever the umask or an older version left. Lines collect in a
// buffer of its own, which is kept while the file is open, and reach the
// operating system a buffer at a time, or at Flush.
class LogOutputFile {
public:
    // Each hand-over to the operating system that succeeds or fails is told
    // to health, when given.
    explicit LogOutputFile(LogWriteHealth* health = nullptr) : health(health) {}
    // What the buffer holds still reaches the file.
    ~LogOutputFile() { Close(); }
    LogOutputFile(const LogOutputFile&) = delete;
    LogOutputFile& operator=(const LogOutputFile&) = delete;

    // Closes what was open and opens path; false, and closed, on failure.
    bool Open(const QString& path);
    bool IsOpen() const { return file.isOpen(); }
    QString Path() const { return file.fileName(); }
    QString ErrorString() const { return file.errorString(); }

    void Write(QByteArrayView bytes);
    // Hands what the buffer holds to the operating system.
    void Flush();
    // Flushes and closes; nothing happens when the file is not open.
    void Close();

private:
    // Writes bytes to the file and tells health whether all of them went.
    void HandOver(QByteArrayView bytes);

    LogWriteHealth* health;
    QFile file;
    QByteArray buffer;
};

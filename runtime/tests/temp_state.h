#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A fresh state root per test, removed afterwards.
class TempRoot {
public:
    TempRoot();
    QString Path(const QString& relative = QString()) const;

private:
    QTemporaryDir dir;
};

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);
// Permission bits of a file (mode & 0777), or -1 when it cannot be read.
int ModeOf(const QString& path);

// Sets the process umask for one scope and puts the old one back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous;
};

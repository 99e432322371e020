#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/mount.h>
#include <sys/statvfs.h>

// Whether the test process runs in a mount namespace of its own (see
// private_mount_main.cpp).
bool PrivateMountsReady();

// A tmpfs of its own size on a temporary directory, unmounted again when it
// goes; only in a private mount namespace.
class SmallFileSystem {
public:
    explicit SmallFileSystem(qint64 bytes)
        : options(QByteArray("mode=0700,size=") + QByteArray::number(bytes)),
          mounted(dir.isValid()
                  && ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, options.constData()) == 0)
    {
    }
    ~SmallFileSystem()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool IsMounted() const { return mounted; }
    QString Path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }

    qint64 Total() const { return Ask().f_blocks * qint64(Ask().f_frsize); }
    qint64 Free() const { return Ask().f_bavail * qint64(Ask().f_frsize); }

    // Takes bytes of the file system with a file of other data.
    bool Fill(qint64 bytes)
    {
        QFile ballast(Path(QStringLiteral("ballast")));
        if (!ballast.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray block(1 << 16, 'b');
        for (qint64 left = bytes; left > 0; left -= block.size()) {
            const qint64 size = std::min<qint64>(left, block.size());
            if (ballast.write(block.constData(), size) != size)
                return false;
        }
        return true;
    }
    bool Empty() { return QFile::remove(Path(QStringLiteral("ballast"))); }

    bool SetReadOnly(bool readOnly)
    {
        return ::mount(nullptr, QFile::encodeName(dir.path()).constData(), nullptr,
                       MS_REMOUNT | (readOnly ? MS_RDONLY : 0), options.constData())
            == 0;
    }

private:
    struct statvfs Ask() const
    {
        struct statvfs info {};
        ::statvfs(QFile::encodeName(dir.path()).constData(), &info);
        return info;
    }

    QTemporaryDir dir;
    const QByteArray options;
    const bool mounted;
};

#include "service_directories.h"

#include "local_endpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace service {

namespace {

constexpr mode_t kPrivateMode = 0700;
// The umask decides, as for any directory a program makes.
constexpr mode_t kSharedMode = 0777;

bool FailDirectories(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

QString Reason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Makes path and its missing parents from the top down, so that a failure
// names the part of the path that is in the way.
bool MakeDirectory(const QString& path, mode_t mode, QString* error)
{
    if (!QDir::isAbsolutePath(path))
        return FailDirectories(error, QStringLiteral("%1 is not an absolute path").arg(path));
    QString prefix;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(prefix);
        struct stat info {};
        if (::stat(name.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return FailDirectories(error, QStringLiteral("%1 is not a directory").arg(prefix));
            continue;
        }
        if (errno != ENOENT)
            return FailDirectories(error, QStringLiteral("cannot use %1: %2").arg(prefix, Reason(errno)));
        if (::mkdir(name.constData(), mode) != 0 && errno != EEXIST)
            return FailDirectories(error, QStringLiteral("cannot create %1: %2").arg(prefix, Reason(errno)));
    }
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        return FailDirectories(error, QStringLiteral("cannot write in %1: %2").arg(path, Reason(errno)));
    return true;
}

}  // namespace

bool PrepareDirectories(const runtime::ServicePaths& paths, QString* error)
{
    QString reason;
    const QString endpointProblem = ipc::EndpointProblem(paths.ipcEndpoint);
    if (!endpointProblem.isEmpty())
        return FailDirectories(error, QStringLiteral("cannot listen on %1: %2").arg(paths.ipcEndpoint, endpointProblem));
    for (const QString& directory : {paths.configDirectory, paths.stateDirectory}) {
        if (!MakeDirectory(directory, kPrivateMode, &reason))
            return FailDirectories(error, QStringLiteral("cannot create the configuration and state directories: %1").arg(reason));
    }
    if (!MakeDirectory(QFileInfo(paths.ipcEndpoint).absolutePath(), kSharedMode, &reason))
        return FailDirectories(error, QStringLiteral("cannot listen on %1: %2").arg(paths.ipcEndpoint, reason));
    return true;
}

}  // namespace service

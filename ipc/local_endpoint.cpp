#include "local_endpoint.h"

#include <QDir>
#include <QFile>

#include <sys/un.h>

namespace ipc {

qsizetype MostEndpointBytes()
{
    // The address ends with a NUL of its own.
    return static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)) - 1;
}

QString EndpointProblem(const QString& endpoint)
{
    if (!QDir::isAbsolutePath(endpoint))
        return QStringLiteral("the socket path is not absolute");
    const qsizetype bytes = QFile::encodeName(endpoint).size();
    if (bytes > MostEndpointBytes())
        return QStringLiteral("the socket path is %1 bytes long; a local socket path holds at most %2 bytes")
            .arg(bytes)
            .arg(MostEndpointBytes());
    return {};
}

}  // namespace ipc

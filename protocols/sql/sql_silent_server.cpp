#include "sql_silent_server.h"

#include "sql_schema_utils.h"

#include <QSqlDriver>
#include <QVariant>

#include <algorithm>

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace SqlSilentServer {

namespace {

// The keep-alive probes' start and interval, in seconds.
constexpr int kProbeSeconds = 1;

// The socket of a MySQL or MariaDB connection, from the client library the
// driver loaded (its own name for it: the library is not linked here).
int MySqlSocket(const QSqlDatabase& database)
{
    const QVariant handle = database.driver()->handle();
    // Named by the typedef or by the struct behind it, as Qt's build has it.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "MYSQL*") != 0 && qstrcmp(handle.typeName(), "st_mysql*") != 0))
        return -1;
    void* const connection = *static_cast<void* const*>(handle.constData());
    using GetSocket = int (*)(void*);
    static const GetSocket getSocket = [] {
        for (const char* library : {"libmariadb.so.3", "libmysqlclient.so.21"}) {
            if (void* loaded = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD))
                return reinterpret_cast<GetSocket>(::dlsym(loaded, "mysql_get_socket"));
        }
        return reinterpret_cast<GetSocket>(::dlsym(RTLD_DEFAULT, "mysql_get_socket"));
    }();
    return connection && getSocket ? getSocket(connection) : -1;
}

}  // namespace

int BoundMs(int timeout_ms)
{
    return std::max(1000, timeout_ms - 1000);
}

QString ConnectOptions(const QString& driver, int bound_ms)
{
    if (driver != QLatin1String("QPSQL"))
        return {};
    return QStringLiteral("keepalives=1;keepalives_idle=%1;keepalives_interval=%1;tcp_user_timeout=%2")
        .arg(kProbeSeconds)
        .arg(bound_ms);
}

void BoundOpenConnection(const QSqlDatabase& database, int bound_ms)
{
    const int socket = SqlDatabaseSchemaUtils::IsMySqlFamily(database) ? MySqlSocket(database) : -1;
    if (socket < 0)
        return;
    const int on = 1;
    const unsigned int bound = static_cast<unsigned int>(bound_ms);
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &kProbeSeconds, sizeof kProbeSeconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &kProbeSeconds, sizeof kProbeSeconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &bound, sizeof bound);
}

}  // namespace SqlSilentServer

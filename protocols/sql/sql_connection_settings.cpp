#include "sql_connection_settings.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace SqlConnectionSettings {

namespace {

const QString kEmpty = QStringLiteral("<empty>");
const QString kSchemeSeparator = QStringLiteral("://");

struct Scheme {
    QLatin1String prefix;
    QLatin1String kind;
};

// In the order in which the kind is chosen.
const Scheme kSchemes[] = {
    {QLatin1String("mariadb://"), QLatin1String("MariaDB")},
    {QLatin1String("mysql://"), QLatin1String("MySQL")},
    {QLatin1String("postgresql://"), QLatin1String("PostgreSQL")},
    {QLatin1String("postgres://"), QLatin1String("PostgreSQL")},
};

QString OrEmptyMark(const QString& text)
{
    return text.isEmpty() ? kEmpty : text;
}

}  // namespace

Target ApplyHostRules(const QString& raw_host, int port, const QString& database, const QString& kind)
{
    Target target{raw_host, port, database, kind};
    const QString url_text = raw_host.startsWith(QLatin1String("jdbc:"), Qt::CaseInsensitive) ? raw_host.mid(5)
                                                                                               : raw_host;
    const auto scheme = std::find_if(std::begin(kSchemes), std::end(kSchemes), [&](const Scheme& candidate) {
        return url_text.startsWith(candidate.prefix, Qt::CaseInsensitive);
    });
    if (scheme != std::end(kSchemes)) {
        const QUrl url(url_text, QUrl::TolerantMode);
        if (url.isValid() && !url.host().isEmpty()) {
            target.host = url.host(QUrl::FullyDecoded);
            if (url.port() > 0)
                target.port = url.port();
            if (target.database.isEmpty()) {
                QString path = url.path(QUrl::FullyDecoded);
                if (path.startsWith(QLatin1Char('/')))
                    path.remove(0, 1);
                if (!path.isEmpty())
                    target.database = path;
            }
        }
        target.kind = scheme->kind;
        return target;
    }
    if (!raw_host.isEmpty() && raw_host.contains(QLatin1Char('/')) && !raw_host.contains(kSchemeSeparator)) {
        const QStringList pieces = raw_host.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) {
            target.host = pieces.at(0).trimmed();
            if (target.database.isEmpty() && pieces.size() >= 2)
                target.database = pieces.at(1).trimmed();
        }
    }
    return target;
}

QString ResolveDriverName(const QString& kind, const std::function<bool(const QString&)>& available)
{
    const QString key = kind.toLower();
    const QString mysql = QStringLiteral("QMYSQL");
    const QString mariadb = QStringLiteral("QMARIADB");
    if (key == QLatin1String("mariadb") || key == QLatin1String("maria db"))
        return available(mariadb) ? mariadb : mysql;
    if (key == QLatin1String("mysql")) {
        if (available(mysql))
            return mysql;
        return available(mariadb) ? mariadb : mysql;
    }
    if (key == QLatin1String("postgresql") || key == QLatin1String("postgree") || key == QLatin1String("postgres"))
        return QStringLiteral("QPSQL");
    if (key == QLatin1String("sql server") || key == QLatin1String("sqlserver"))
        return QStringLiteral("QODBC");
    return {};
}

int ConnectTimeoutSeconds(const QVariant& timeout)
{
    const int milliseconds = timeout.isValid() ? timeout.toInt() : 60000;
    return std::max(1, std::max(1, milliseconds) / 1000);
}

QString ConnectOptions(const QString& driver, int timeout_seconds)
{
    const QString seconds = QString::number(timeout_seconds);
    if (driver == QLatin1String("QMYSQL") || driver == QLatin1String("QMARIADB"))
        return QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_RECONNECT=1").arg(seconds);
    if (driver == QLatin1String("QPSQL"))
        return QStringLiteral("connect_timeout=%1").arg(seconds);
    if (driver == QLatin1String("QODBC"))
        return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(seconds);
    return {};
}

QString FormatSqlConnectionContext(const QString& kind, const QString& driver, const QString& host, int port,
                                   const QString& database, const QString& user, const QString& connect_options,
                                   const QSqlError& error)
{
    QStringList pieces{QStringLiteral("dbType=%1").arg(OrEmptyMark(kind)),
                       QStringLiteral("driver=%1").arg(OrEmptyMark(driver)),
                       QStringLiteral("host=%1").arg(OrEmptyMark(MaskUserInfo(host))),
                       QStringLiteral("port=%1").arg(port),
                       QStringLiteral("database=%1").arg(OrEmptyMark(database)),
                       QStringLiteral("user=%1").arg(OrEmptyMark(user))};
    if (!connect_options.isEmpty())
        pieces << QStringLiteral("connectOptions=%1").arg(connect_options);
    if (error.isValid()) {
        if (!error.nativeErrorCode().isEmpty())
            pieces << QStringLiteral("nativeCode=%1").arg(error.nativeErrorCode());
        // A driver may quote the host it could not reach.
        const auto masked = [&host](const QString& text) {
            const QString safe = MaskUserInfo(host);
            return host.isEmpty() || safe == host ? text : QString(text).replace(host, safe);
        };
        pieces << QStringLiteral("driverText=%1").arg(OrEmptyMark(masked(error.driverText())))
               << QStringLiteral("databaseText=%1").arg(OrEmptyMark(masked(error.databaseText())))
               << QStringLiteral("text=%1").arg(OrEmptyMark(masked(error.text())));
    }
    return pieces.join(QLatin1Char(' '));
}

QString FormatSqlConnectionFailure(const QString& summary, const QString& detail)
{
    if (detail.trimmed().isEmpty())
        return summary;
    return QStringLiteral("%1. %2").arg(summary, detail);
}

QString MaskUserInfo(const QString& text)
{
    const qsizetype separator = text.indexOf(kSchemeSeparator);
    const qsizetype start = separator < 0 ? 0 : separator + kSchemeSeparator.size();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < start)
        return text;
    return text.left(start) + QStringLiteral("***") + text.mid(at);
}

void Connection::ApplyTo(QSqlDatabase& connection) const
{
    connection.setHostName(host);
    connection.setPort(port);
    connection.setDatabaseName(database);
    connection.setUserName(user);
    connection.setPassword(password);
    connection.setConnectOptions(options);
}

}  // namespace SqlConnectionSettings

#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <functional>

// What an "SQL Database" protocol connects to, worked out from its settings,
// and the texts that describe a connect attempt to the user and the log.
namespace SqlConnectionSettings {

// Host, port, database and kind of database after the host rules.
struct Target {
    QString host;
    int port = 0;
    QString database;
    QString kind;
};

// Applies the URL forms ("jdbc:" optional, then "mysql://", "mariadb://",
// "postgresql://" or "postgres://") and the host-and-path form
// ("host/database") of raw_host. User name, password and query of a URL are
// never used.
Target ApplyHostRules(const QString& raw_host, int port, const QString& database, const QString& kind);

// The Qt driver for kind, or an empty text when the kind is not supported.
// available tells whether the running Qt offers a driver.
QString ResolveDriverName(const QString& kind, const std::function<bool(const QString&)>& available);

// The connect time-out in whole seconds (at least 1) of the Timeout setting.
int ConnectTimeoutSeconds(const QVariant& timeout);

QString ConnectOptions(const QString& driver, int timeout_seconds);

// The one-line description of a connect attempt. The password is never
// part of it, and user-info in a host that stayed a URL is masked.
QString FormatSqlConnectionContext(const QString& kind, const QString& driver, const QString& host, int port,
                                   const QString& database, const QString& user, const QString& connect_options,
                                   const QSqlError& error);

// summary alone when detail is blank, else "summary. detail".
QString FormatSqlConnectionFailure(const QString& summary, const QString& detail);

// text with the user-info of a URL-like host ("user:password@") replaced by
// "***"; other texts unchanged.
QString MaskUserInfo(const QString& text);

// What a connection is opened with.
struct Connection {
    QString driver;
    QString host;
    int port = 0;
    QString database;
    QString user;
    QString password;
    QString options;

    // Sets all but the driver, which the connection was made with.
    void ApplyTo(QSqlDatabase& connection) const;
};

}  // namespace SqlConnectionSettings

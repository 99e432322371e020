#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// A throw-away PostgreSQL or MariaDB server for tests: a data directory in
// a temporary folder (copied from an initialised template), the server on a
// free 127.0.0.1 port as a child process, a user with a password, and
// databases made on demand. Under root the server runs as "nobody". All of it
// is removed when the object goes; the server also dies with the process.
class SqlTestServer {
public:
    enum class Kind { PostgreSql, MariaDb };
    // Fast skips the flushes to disk, which tests do not need; Durable
    // commits as a production server does (fsync, synchronous commit), for
    // figures that mean something, on a server sized for thousands of
    // tables; Stock commits as durably with the server's own defaults, as
    // installed and left as it came.
    enum class Durability { Fast, Durable, Stock };

    static inline const QString kUser = QStringLiteral("korvane_test");
    static inline const QString kPassword = QStringLiteral("kv-test-Pw");

    explicit SqlTestServer(Kind kind, Durability durability = Durability::Fast);
    ~SqlTestServer();
    SqlTestServer(const SqlTestServer&) = delete;
    SqlTestServer& operator=(const SqlTestServer&) = delete;

    // The server of kind that the tests of this process share: started on
    // first use, stopped when the tests end. Fails the calling test when it
    // cannot start.
    static SqlTestServer* Shared(Kind kind);

    // Initialises the template data directory of kind once per build tree.
    static bool PrepareTemplate(Kind kind, QString* error);
    static void RemoveTemplates();
    // "PostgreSQL" or "MariaDB", as the protocol setting DbType takes it.
    static QString DbType(Kind kind);

    // Runs the server in the network namespace network_namespace, listening
    // on address, which the protocol settings then name, rather than on
    // loopback; before Start. The administrator's client still reaches it
    // through its local socket.
    void ListenIn(const QString& network_namespace, const QString& address);

    bool Start(QString* error);
    // Stops the server at once (as a crash would); the files stay until the
    // object goes.
    void Stop();
    // Stops the server the way "pg_ctl stop -m immediate" does (no
    // checkpoint; the next start recovers), and starts it again on the same
    // files and port.
    void StopImmediately();
    bool Restart(QString* error);
    // Starts the server again on the same files and port, after a stop.
    bool Launch(QString* error);
    // Stops (SIGSTOP) or resumes (SIGCONT) the server and its processes, as
    // a server that hangs: connections stay open and nothing answers.
    void Freeze(bool frozen);

    Kind ServerKind() const { return kind; }
    quint16 Port() const { return port; }
    // A new empty database that the test user owns.
    QString CreateDatabase();
    // The protocol settings that reach database as the test user.
    QMap<QString, QVariant> Settings(const QString& database) const;
    // Runs sql as the administrator in database: rows one a line, columns
    // separated by tabs, NULL written as "NULL". Empty and *ok false when the
    // client failed.
    QString Run(const QString& database, const QString& sql, bool* ok = nullptr) const;

private:
    bool StartOnce(QString* error);
    bool WaitReady(QString* error);
    // The file the server writes its output to, and its last lines.
    QString OutputPath() const;
    QString OutputEnd() const;

    const Kind kind;
    const Durability durability;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<QProcess> server;
    quint16 port = 0;
    int databases = 0;
    QString networkNamespace;
    QString address = QStringLiteral("127.0.0.1");
};

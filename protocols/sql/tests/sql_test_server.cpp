#include "sql_test_server.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <signal.h>
#include <unistd.h>

namespace {

const QString kPostgresBin = QStringLiteral("/usr/lib/postgresql/15/bin");
const QString kAdmin = QStringLiteral("korvane_admin");
constexpr int kCommandTimeoutMs = 120000;
constexpr int kReadyTimeoutMs = 60000;
constexpr int kStartAttempts = 3;
// Servers refuse to run as root; tests started by root hand them to nobody.
const QString kUnprivilegedId = QStringLiteral("65534");

bool IsRoot()
{
    return ::geteuid() == 0;
}

// command, run as the server's user and killed when this process dies.
QStringList AsServerUser(const QStringList& command)
{
    QStringList wrapped{QStringLiteral("setpriv")};
    if (IsRoot())
        wrapped << QStringLiteral("--reuid=%1").arg(kUnprivilegedId) << QStringLiteral("--regid=%1").arg(kUnprivilegedId)
                << QStringLiteral("--clear-groups");
    wrapped << QStringLiteral("--pdeathsig") << QStringLiteral("KILL") << QStringLiteral("--");
    return wrapped + command;
}

// Hands path to the server's user when this process is root.
bool GiveToServerUser(const QString& path)
{
    if (!IsRoot())
        return true;
    return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

bool RunCommand(const QStringList& command, QString* output, QString* error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    const QString text = QString::fromUtf8(process.readAll());
    if (output)
        *output = text;
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && error)
        *error = command.join(' ') + ": " + text;
    return ok;
}

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString KindKey(SqlTestServer::Kind kind)
{
    return kind == SqlTestServer::Kind::PostgreSql ? QStringLiteral("postgresql") : QStringLiteral("mariadb");
}

// One template folder per build tree and user, in the temporary folder so
// that an unprivileged server can always reach it.
QString TemplatesRoot()
{
    const QByteArray tree = QCryptographicHash::hash(QByteArray(KV_SQL_BUILD_TREE), QCryptographicHash::Sha1).toHex();
    return QDir::temp().filePath(QStringLiteral("korvane-sql-templates-%1-%2").arg(::geteuid()).arg(QString::fromLatin1(tree.left(12))));
}

QString TemplateDir(SqlTestServer::Kind kind)
{
    return QDir(TemplatesRoot()).filePath(KindKey(kind));
}

QString SocketDir(const QTemporaryDir& root)
{
    return root.path();
}

QString MariaDbSocket(const QTemporaryDir& root)
{
    return QDir(root.path()).filePath(QStringLiteral("mariadb.sock"));
}

}  // namespace

SqlTestServer::SqlTestServer(Kind kind, Durability durability) : kind(kind), durability(durability) {}

SqlTestServer::~SqlTestServer()
{
    Stop();
}

QString SqlTestServer::DbType(Kind kind)
{
    return kind == Kind::PostgreSql ? QStringLiteral("PostgreSQL") : QStringLiteral("MariaDB");
}

bool SqlTestServer::PrepareTemplate(Kind kind, QString* error)
{
    const QString target = TemplateDir(kind);
    if (QFileInfo::exists(QDir(target).filePath(QStringLiteral("ready"))))
        return true;
    if (!QDir().mkpath(TemplatesRoot()) || !GiveToServerUser(TemplatesRoot())) {
        *error = QStringLiteral("cannot create %1").arg(TemplatesRoot());
        return false;
    }
    // Built beside the target and renamed into place, so that processes
    // preparing it at once never see half a template.
    QTemporaryDir work(TemplatesRoot() + QStringLiteral("/build-XXXXXX"));
    work.setAutoRemove(true);
    if (!work.isValid() || !GiveToServerUser(work.path())) {
        *error = QStringLiteral("cannot create a folder under %1").arg(TemplatesRoot());
        return false;
    }
    const QString data = QDir(work.path()).filePath(QStringLiteral("data"));
    QStringList command;
    if (kind == Kind::PostgreSql)
        command = {kPostgresBin + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-U"), kAdmin,
                   QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                   QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
                   QStringLiteral("--no-sync")};
    else
        command = {QStringLiteral("mariadb-install-db"), QStringLiteral("--no-defaults"),
                   QStringLiteral("--datadir=") + data, QStringLiteral("--auth-root-authentication-method=normal"),
                   QStringLiteral("--skip-test-db")};
    if (!RunCommand(AsServerUser(command), nullptr, error))
        return false;
    QFile ready(QDir(data).filePath(QStringLiteral("ready")));
    if (!ready.open(QIODevice::WriteOnly))
        return false;
    ready.close();
    if (QDir(target).exists() || QDir().rename(data, target))
        return true;
    *error = QStringLiteral("cannot move the template to %1").arg(target);
    return false;
}

void SqlTestServer::RemoveTemplates()
{
    QDir(TemplatesRoot()).removeRecursively();
}

void SqlTestServer::ListenIn(const QString& network_namespace, const QString& listen_address)
{
    networkNamespace = network_namespace;
    address = listen_address;
}

bool SqlTestServer::Start(QString* error)
{
    if (!PrepareTemplate(kind, error))
        return false;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (StartOnce(error))
            return true;
        Stop();
    }
    return false;
}

bool SqlTestServer::StartOnce(QString* error)
{
    root = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("kv-sql-XXXXXX")));
    if (!root->isValid() || !GiveToServerUser(root->path())) {
        *error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    const QString data = QDir(root->path()).filePath(QStringLiteral("data"));
    if (!RunCommand({QStringLiteral("cp"), QStringLiteral("-a"), TemplateDir(kind), data}, nullptr, error))
        return false;
    // The template lets in password logins from loopback alone.
    if (kind == Kind::PostgreSql && !networkNamespace.isEmpty()) {
        QFile rules(QDir(data).filePath(QStringLiteral("pg_hba.conf")));
        if (!rules.open(QIODevice::Append) || rules.write("host all all all scram-sha-256\n") < 0) {
            *error = QStringLiteral("cannot let logins in through %1").arg(rules.fileName());
            return false;
        }
    }
    port = FreeLoopbackPort();
    if (!Launch(error))
        return false;
    const QString create =
        kind == Kind::PostgreSql
            ? QStringLiteral("CREATE USER %1 PASSWORD '%2'").arg(kUser, kPassword)
            : QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(kUser, kPassword);
    bool ok = false;
    const QString output = Run(kind == Kind::PostgreSql ? QStringLiteral("postgres") : QString(), create, &ok);
    if (!ok)
        *error = QStringLiteral("cannot create the test user: %1").arg(output);
    return ok;
}

bool SqlTestServer::Launch(QString* error)
{
    const QString data = QDir(root->path()).filePath(QStringLiteral("data"));
    QStringList command;
    if (kind == Kind::PostgreSql)
        command = {kPostgresBin + QStringLiteral("/postgres"), QStringLiteral("-D"), data, QStringLiteral("-p"),
                   QString::number(port), QStringLiteral("-k"), SocketDir(*root), QStringLiteral("-c"),
                   QStringLiteral("listen_addresses=") + address, QStringLiteral("-c"),
                   QStringLiteral("max_connections=30")};
    else
        command = {QStringLiteral("/usr/sbin/mariadbd"), QStringLiteral("--no-defaults"),
                   QStringLiteral("--datadir=") + data, QStringLiteral("--socket=") + MariaDbSocket(*root),
                   QStringLiteral("--port=%1").arg(port), QStringLiteral("--bind-address=") + address,
                   QStringLiteral("--pid-file=") + QDir(root->path()).filePath(QStringLiteral("mariadb.pid")),
                   QStringLiteral("--skip-name-resolve"), QStringLiteral("--skip-log-bin"),
                   QStringLiteral("--max-connections=30"),
                   // As Debian's own configuration of the server has it.
                   QStringLiteral("--character-set-server=utf8mb4"),
                   QStringLiteral("--collation-server=utf8mb4_general_ci")};
    const bool durable = durability != Durability::Fast;
    if (kind == Kind::PostgreSql)
        command << QStringLiteral("-c") << QStringLiteral("fsync=%1").arg(durable ? "on" : "off") << QStringLiteral("-c")
                << QStringLiteral("full_page_writes=%1").arg(durable ? "on" : "off") << QStringLiteral("-c")
                << QStringLiteral("synchronous_commit=on");
    else if (durability == Durability::Stock)
        command << QStringLiteral("--innodb-flush-log-at-trx-commit=1");
    else
        // A durable server is sized as one that holds thousands of tag
        // tables: their pages fit in memory, every table stays open and the
        // redo log holds minutes of their writes. With the defaults each
        // statement reopened its table and read its pages back from disk,
        // which is what bounded the rate of storing; and the 96 MB redo log
        // filled in seconds at a plant's rate, after which every writer
        // waited, for seconds at a time, until pages were flushed.
        // Its tables share one tablespace, which grows by tens of megabytes
        // at a time, rather than a file each: with a file a table, making a
        // table created and flushed a file of its own, which held a plant's
        // thousands of tables for seconds at connect, and once tags that
        // change at one rate filled their first page together, thousands of
        // files grew and were flushed at once and every writer waited a
        // second or more. Commits stay as durable: the redo log is flushed
        // at each.
        command << QStringLiteral("--innodb-flush-log-at-trx-commit=%1").arg(durable ? 1 : 0)
                << QStringLiteral("--innodb-file-per-table=%1").arg(durable ? 0 : 1)
                << QStringLiteral("--innodb-buffer-pool-size=%1").arg(durable ? "512M" : "64M")
                << QStringLiteral("--table-open-cache=%1").arg(durable ? 6000 : 2000)
                << QStringLiteral("--table-definition-cache=%1").arg(durable ? 6000 : 400)
                << QStringLiteral("--innodb-open-files=%1").arg(durable ? 6000 : 2000)
                << QStringLiteral("--innodb-log-file-size=%1").arg(durable ? "1G" : "96M");
    command = AsServerUser(command);
    if (!networkNamespace.isEmpty())
        command = QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), networkNamespace}
                  + command;
    server = std::make_unique<QProcess>();
    // Into a file: a pipe that nobody reads while the test runs fills with
    // the server's error lines, and then every connection that logs one
    // hangs, the test's own queries among them.
    server->setStandardOutputFile(OutputPath(), QIODevice::Append);
    server->setStandardErrorFile(OutputPath(), QIODevice::Append);
    server->start(command.first(), command.mid(1));
    if (!server->waitForStarted()) {
        *error = QStringLiteral("cannot start %1").arg(command.join(' '));
        return false;
    }
    return WaitReady(error);
}

QString SqlTestServer::OutputPath() const
{
    return QDir(root->path()).filePath(QStringLiteral("server.log"));
}

QString SqlTestServer::OutputEnd() const
{
    constexpr qint64 kShownBytes = 4096;
    QFile output(OutputPath());
    if (!output.open(QIODevice::ReadOnly))
        return {};
    output.seek(std::max<qint64>(0, output.size() - kShownBytes));
    return QString::fromUtf8(output.readAll());
}

bool SqlTestServer::WaitReady(QString* error)
{
    QDeadlineTimer deadline(kReadyTimeoutMs);
    while (!deadline.hasExpired()) {
        if (server->state() != QProcess::Running) {
            *error = QStringLiteral("the server ended: %1").arg(OutputEnd());
            return false;
        }
        bool ok = false;
        Run(kind == Kind::PostgreSql ? QStringLiteral("postgres") : QString(), QStringLiteral("SELECT 1"), &ok);
        if (ok)
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("the server did not answer: %1").arg(OutputEnd());
    return false;
}

void SqlTestServer::Stop()
{
    if (server) {
        server->kill();
        server->waitForFinished();
        server.reset();
    }
}

void SqlTestServer::Freeze(bool frozen)
{
    if (!server)
        return;
    const qint64 root = server->processId();
    const int signal = frozen ? SIGSTOP : SIGCONT;
    ::kill(static_cast<pid_t>(root), signal);
    // PostgreSQL serves each connection from a child of its first process.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == root)
            ::kill(static_cast<pid_t>(pid), signal);
    }
}

void SqlTestServer::StopImmediately()
{
    if (!server)
        return;
    if (kind == Kind::PostgreSql) {
        const QString data = QDir(root->path()).filePath(QStringLiteral("data"));
        RunCommand(AsServerUser({kPostgresBin + QStringLiteral("/pg_ctl"), QStringLiteral("stop"), QStringLiteral("-D"),
                                 data, QStringLiteral("-m"), QStringLiteral("immediate")}),
                   nullptr, nullptr);
    }
    Stop();
}

bool SqlTestServer::Restart(QString* error)
{
    StopImmediately();
    return Launch(error);
}

QString SqlTestServer::CreateDatabase()
{
    const QString name = QStringLiteral("korvane_%1").arg(++databases);
    bool ok = false;
    QString output;
    if (kind == Kind::PostgreSql) {
        output = Run(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, kUser), &ok);
    } else {
        output = Run(QString(),
                     QStringLiteral("CREATE DATABASE %1; GRANT ALL ON %1.* TO '%2'@'%'").arg(name, kUser), &ok);
    }
    EXPECT_TRUE(ok) << output.toStdString();
    return name;
}

QMap<QString, QVariant> SqlTestServer::Settings(const QString& database) const
{
    return {{QStringLiteral("DbType"), DbType(kind)},
            {QStringLiteral("Ip"), address},
            {QStringLiteral("Port"), port},
            {QStringLiteral("Database"), database},
            {QStringLiteral("User"), kUser},
            {QStringLiteral("Pass"), kPassword},
            {QStringLiteral("Timeout"), 5000}};
}

QString SqlTestServer::Run(const QString& database, const QString& sql, bool* ok) const
{
    QStringList command;
    if (kind == Kind::PostgreSql)
        command = {QStringLiteral("psql"), QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                   QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), SocketDir(*root), QStringLiteral("-p"),
                   QString::number(port), QStringLiteral("-U"), kAdmin, QStringLiteral("-d"), database,
                   QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-F"), QStringLiteral("\t"),
                   QStringLiteral("-P"), QStringLiteral("null=NULL"), QStringLiteral("-c"), sql};
    else
        command = {QStringLiteral("mariadb"), QStringLiteral("--no-defaults"), QStringLiteral("-uroot"),
                   QStringLiteral("--socket=") + MariaDbSocket(*root), QStringLiteral("-N"), QStringLiteral("-B"),
                   QStringLiteral("-e"), sql};
    if (kind == Kind::MariaDb && !database.isEmpty())
        command << database;
    QString output;
    QString error;
    const bool done = RunCommand(command, &output, &error);
    if (ok)
        *ok = done;
    return done ? output.trimmed() : error;
}

namespace {

// Stops the shared servers after the last test.
class SharedServers : public ::testing::Environment {
public:
    void TearDown() override { servers.clear(); }
    std::map<SqlTestServer::Kind, std::unique_ptr<SqlTestServer>> servers;
};

SharedServers* const sharedServers =
    static_cast<SharedServers*>(::testing::AddGlobalTestEnvironment(new SharedServers));

}  // namespace

SqlTestServer* SqlTestServer::Shared(Kind kind)
{
    auto& slot = sharedServers->servers[kind];
    if (!slot) {
        auto server = std::make_unique<SqlTestServer>(kind);
        QString error;
        if (!server->Start(&error)) {
            ADD_FAILURE() << "cannot start the " << DbType(kind).toStdString() << " test server: " << error.toStdString();
            return nullptr;
        }
        slot = std::move(server);
    }
    return slot.get();
}

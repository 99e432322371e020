// A server that refuses every table of a plant's 5,000 tags for twenty
// seconds, in the ways a plant meets: a role without the right to insert,
// a read-only server, a full disk. However the server names the table in
// its reason, each fault costs a few lines a minute, each line gives the
// server's reason, its summaries count every table and value the fault
// concerned, and every value is counted once.
#include "sql_client_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <vector>

namespace {

constexpr int kTags = 5000;
constexpr qint64 kFaultMs = 20000;
// Tables made a statement of the server's client: PostgreSQL's lock table
// holds a few thousand at once.
constexpr qsizetype kTablesPerStatement = 250;
// The servers run as nobody when the tests run as root.
constexpr unsigned kServerUserId = 65534;

// A small file system in memory mounted on a folder of the servers' user
// and filled to its last byte: what a server writes there fails as on a
// full disk. Unmounted when it goes.
class FullDisk {
public:
    ~FullDisk()
    {
        if (!path.isEmpty())
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }

    bool Mount(const QString& folder, qint64 bytes, QString* error)
    {
        const QByteArray options = QStringLiteral("size=%1,uid=%2,gid=%2,mode=0700").arg(bytes).arg(kServerUserId).toLatin1();
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0) {
            *error = QStringLiteral("cannot mount a file system on %1 (the test needs root): %2")
                         .arg(folder, QString::fromLocal8Bit(::strerror(errno)));
            return false;
        }
        path = folder;
        return true;
    }

    // Writes a file until the file system has no room left.
    void Fill() const
    {
        QFile filler(QDir(path).filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

private:
    QString path;
};

class SqlFaultLines : public SqlClientTest {
protected:
    // Starts own, brings the fault about on it, whose tag tables are tags'
    // names, and stores values to them for twenty seconds: a few lines,
    // each with the server's reason, count every table and value.
    void ExpectFewLinesThatCountIt(SqlTestServer& own,
                                   const std::function<bool(SqlTestServer&, const QStringList&)>& bring);

    // The same, the fault brought about by the administrator's statement
    // for this kind of server once the tables are made; "<database>" and
    // "<user>" in it stand for the test's own.
    void ExpectOnMadeTables(const QString& mariadb, const QString& postgres)
    {
        SqlTestServer own(GetParam());
        ExpectFewLinesThatCountIt(own, [&](SqlTestServer& running, const QStringList& tags) {
            const QString sql = QString(GetParam() == SqlTestServer::Kind::MariaDb ? mariadb : postgres)
                                    .replace(QStringLiteral("<database>"), database)
                                    .replace(QStringLiteral("<user>"), SqlTestServer::kUser);
            return MakeTables(running, tags) && RunAsAdministrator(running, sql);
        });
    }

    bool RunAsAdministrator(SqlTestServer& own, const QString& sql)
    {
        bool ok = false;
        const QString output = own.Run(database, sql, &ok);
        EXPECT_TRUE(ok) << output.toStdString();
        return ok;
    }

    // The statements that make the tables of tags as the protocol makes
    // them (without the index PostgreSQL gets apart), a few hundred a
    // statement; run as the test user. MariaDB flushes each table made to
    // disk, and those made side by side together: it gets a few statements
    // at once. PostgreSQL's are quick, and each holds many of the locks its
    // lock table has room for.
    bool MakeTables(SqlTestServer& own, const QStringList& tags)
    {
        const bool mariadb = GetParam() == SqlTestServer::Kind::MariaDb;
        const qsizetype together = mariadb ? 4 : 1;
        std::vector<std::future<QString>> made;
        bool all = true;
        const auto wait = [&] {
            for (std::future<QString>& each : made) {
                const QString failure = each.get();
                if (!failure.isEmpty()) {
                    ADD_FAILURE() << failure.toStdString();
                    all = false;
                }
            }
            made.clear();
        };
        for (qsizetype first = 0; first < tags.size(); first += kTablesPerStatement) {
            // MariaDB makes a table in its shared tablespace many times
            // faster than in a file of its own.
            QStringList statements{mariadb ? QStringLiteral("SET GLOBAL innodb_file_per_table = OFF")
                                           : QStringLiteral("SET ROLE %1").arg(SqlTestServer::kUser)};
            for (const QString& tag : tags.mid(first, kTablesPerStatement)) {
                statements << QStringLiteral("CREATE TABLE %1 (sender_protocol VARCHAR(255) NOT NULL,sender_tag "
                                             "VARCHAR(255) NOT NULL,timestamp_utc VARCHAR(64) NOT NULL,value "
                                             "VARCHAR(2048) NOT NULL,value_type VARCHAR(64) NOT NULL%2)")
                                  .arg(Quoted(tag),
                                       mariadb ? QStringLiteral(",INDEX %1 (timestamp_utc)")
                                                     .arg(Quoted(tag + QStringLiteral("_timestamp_utc_idx")))
                                               : QString());
            }
            made.push_back(std::async(std::launch::async, [&own, name = database, sql = statements.join(";\n")] {
                bool ok = false;
                const QString output = own.Run(name, sql, &ok);
                return ok ? QString() : output;
            }));
            if (qsizetype(made.size()) == together)
                wait();
        }
        wait();
        return all;
    }

    // The rows stored in the tables of tags that exist on own.
    qint64 RowsOfExistingTables(SqlTestServer& own, const QStringList& tags)
    {
        return StoredRows(own, MadeTables(own, tags));
    }

    // The server's data folder.
    QString DataFolder(SqlTestServer& own)
    {
        return own.Run(database, GetParam() == SqlTestServer::Kind::MariaDb ? QStringLiteral("SELECT @@datadir")
                                                                           : QStringLiteral("SHOW data_directory"));
    }

    // The disk of the test database full: PostgreSQL's tables made in a
    // tablespace on it before it fills, MariaDB's database folder on it,
    // full before anything is made.
    bool FillDisk(SqlTestServer& own, const QStringList& tags, FullDisk& disk, QTemporaryDir& folder)
    {
        QString error;
        if (GetParam() == SqlTestServer::Kind::MariaDb) {
            if (!disk.Mount(QDir(DataFolder(own)).filePath(database), 1 << 20, &error)) {
                ADD_FAILURE() << error.toStdString();
                return false;
            }
            disk.Fill();
            return true;
        }
        // Room for the tables' empty files and their first pages.
        if (!folder.isValid() || !disk.Mount(folder.path(), qint64(160) << 20, &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        for (const QString& sql :
             {QStringLiteral("CREATE TABLESPACE kv_full LOCATION '%1'").arg(folder.path()),
              QStringLiteral("GRANT CREATE ON TABLESPACE kv_full TO %1").arg(SqlTestServer::kUser),
              QStringLiteral("ALTER DATABASE %1 SET default_tablespace = kv_full").arg(database)}) {
            if (!RunAsAdministrator(own, sql))
                return false;
        }
        if (!MakeTables(own, tags))
            return false;
        disk.Fill();
        return true;
    }
};

// The lines that give no reason: without "error=" and the server's words.
QStringList LinesWithoutReason(const QStringList& lines)
{
    static const QRegularExpression reason(QStringLiteral("error=[^\\s)]"));
    QStringList without;
    for (const QString& line : lines) {
        if (!reason.match(line).hasMatch())
            without << line;
    }
    return without;
}

// The tables that the lines of values not stored count, added up: each
// first line its own, each summary the distinct tables of its repeats.
qint64 TablesCounted(const QStringList& lines)
{
    static const QRegularExpression tables(QStringLiteral("\\((?:repeated=\\d+ seconds=\\d+ )?tables=(\\d+)"));
    static const QRegularExpression table(QStringLiteral("\\(table=\\S"));
    qint64 counted = 0;
    for (const QString& line : lines) {
        if (!line.contains(QLatin1String("Failed to insert value into SQL table")) &&
            !line.contains(QLatin1String("Failed to create SQL tag table")) &&
            !line.contains(SqlHistoryWriter::kOutcomeUnknownMessage))
            continue;
        const QRegularExpressionMatch many = tables.match(line);
        counted += many.hasMatch() ? many.captured(1).toLongLong() : (table.match(line).hasMatch() ? 1 : 0);
    }
    return counted;
}

// The tag tables r0000 to r4999.
QStringList PlantTags()
{
    QStringList tags;
    for (int i = 0; i < kTags; ++i)
        tags << QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0'));
    return tags;
}

void SqlFaultLines::ExpectFewLinesThatCountIt(SqlTestServer& own,
                                              const std::function<bool(SqlTestServer&, const QStringList&)>& bring)
{
    const QStringList tags = PlantTags();
    ASSERT_TRUE(StartOwnServer(own));
    // The fault is there from the connect on.
    ASSERT_TRUE(bring(own, tags));
    LogCapture::Clear();
    QThread thread;
    ASSERT_TRUE(Create(tags));
    thread.start();
    protocol->MoveToThreadSlot(&thread);
    ASSERT_TRUE(Connect());

    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    while (clock.elapsed() < kFaultMs)
        PublishTurn(tags, sent);
    ASSERT_NO_FATAL_FAILURE(StopOnThread(thread));

    const QStringList lines = LogCapture::Errors();
    const std::string all = lines.mid(0, 60).join('\n').toStdString();
    // A first line of each kind, then a line a window, the windows
    // doubling up to ten seconds: a few lines a kind in twenty seconds.
    EXPECT_LE(lines.size(), 30) << all;
    EXPECT_EQ(LinesWithoutReason(lines), QStringList());
    // Every table was offered values that were not stored: each is counted
    // by a line, however few lines there are.
    EXPECT_GE(TablesCounted(lines), kTags) << all;
    const qint64 stored = RowsOfExistingTables(own, tags);
    EXPECT_LE(stored + ValuesLoggedAsNotStored(), sent) << all;
    EXPECT_GE(stored + ValuesLoggedAsNotStored() + ValuesOfUnknownOutcome(), sent) << all;
}

TEST_P(SqlFaultLines, NoInsertRights)
{
    ExpectOnMadeTables(QStringLiteral("REVOKE INSERT ON <database>.* FROM '<user>'@'%'"),
                       QStringLiteral("REVOKE INSERT ON ALL TABLES IN SCHEMA public FROM <user>"));
}

TEST_P(SqlFaultLines, ReadOnly)
{
    ExpectOnMadeTables(QStringLiteral("SET GLOBAL read_only = 1"),
                       QStringLiteral("ALTER DATABASE <database> SET default_transaction_read_only = on"));
}

TEST_P(SqlFaultLines, DiskFull)
{
    // The disk goes before the folders that hold it.
    SqlTestServer own(GetParam());
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("kv-full-XXXXXX")));
    FullDisk disk;
    ExpectFewLinesThatCountIt(
        own, [&](SqlTestServer& running, const QStringList& tags) { return FillDisk(running, tags, disk, folder); });
}

SQL_ON_BOTH_SERVERS(SqlFaultLines);

}  // namespace

// kv_ipc_server as its own process, driven by the independent Python client
// (also as another user) and by the account-service stub over loopback.
#include "account_stub.h"  // the account service played on loopback
#include "foreign_peers.h"
#include "service_client.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestSupport::WaitUntil;

class ServiceProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Readable by every user, so a peer running as nobody reaches the socket, and runs its own
        // copy of the client: the checkout may sit in a folder only its owner can enter.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        ASSERT_TRUE(QFile::copy(KORVANE_IPC_PEER, PeerScript()));
        QDir().mkpath(dir.filePath("root/config"));
    }

    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(10000);
        }
    }

    bool Start(const QStringList& extra = {}, const QString& accountService = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!accountService.isEmpty())
            environment.insert("KORVANE_AUTH_BASE_URL", accountService);
        server.setProcessEnvironment(environment);
        server.start(KV_IPC_SERVER, QStringList{"--endpoint", Endpoint(), "--state-root", dir.filePath("root")} + extra);
        return server.waitForStarted() && WaitUntil([&] { return server.canReadLine(); }, 15000)
            && server.readLine().contains("listening");
    }

    QString Endpoint() const { return dir.filePath("service.sock"); }
    QString PeerScript() const { return dir.filePath("ipc_peer.py"); }

    void WriteAccessFile(const QByteArray& content)
    {
        QFile file(dir.filePath("root/config/access.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ::chmod(QFile::encodeName(file.fileName()).constData(), 0644);
    }

    // Runs the Python client (as nobody when asked); one JSON object per line.
    QList<QJsonObject> Peer(const QJsonArray& calls, bool asNobody, qint64* pid = nullptr)
    {
        QStringList command{"/usr/bin/python3", PeerScript(), Endpoint(),
                            QJsonDocument(calls).toJson(QJsonDocument::Compact)};
        if (asNobody)
            command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
        QProcess peer;
        peer.start(command.takeFirst(), command);
        peer.waitForStarted();
        if (pid)
            *pid = peer.processId();
        peer.waitForFinished(20000);
        QList<QJsonObject> lines;
        for (const QByteArray& line : peer.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        return lines;
    }

    // Stops the server through IPC so it flushes its logs; all log text.
    QString StopAndReadLogs()
    {
        ipc::ServiceClient admin;
        EXPECT_TRUE(admin.Connect(Endpoint(), 2000, nullptr));
        EXPECT_TRUE(admin.Call("service.stop").ok);
        // The call's own wait may already have seen the server end, and
        // waitForFinished answers false for a process that has ended.
        EXPECT_TRUE(server.state() == QProcess::NotRunning || server.waitForFinished(15000));
        QString text;
        QDirIterator files(dir.filePath("root/state/logs"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            file.open(QIODevice::ReadOnly);
            text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    QTemporaryDir dir;
    QProcess server;
};

TEST_F(ServiceProcess, AStrangerGetsNoAnswerAndIsLogged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the peer as another user needs root";
    ASSERT_TRUE(Start());
    qint64 pid = 0;
    const auto lines = Peer(QJsonArray{QJsonArray{"hello"}}, true, &pid);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], (QJsonObject{{"closed", true}}));
    const QString logs = StopAndReadLogs();
    EXPECT_TRUE(logs.contains("Rejected a local connection with no role")) << logs.toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("pid=%1 uid=65534").arg(pid))) << logs.toStdString();
}

// Tens of thousands of connections from a user without a role, each refused:
// the log gets a few lines that count them, not a line for each.
TEST_F(ServiceProcess, AFloodOfRefusedConnectionsCostsAFewLines)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the peer as another user needs root";
    ASSERT_TRUE(Start());
    {
        ForeignPeers flood(Endpoint(), 65534, 65534, 32, ForeignPeers::Mode::Churn);
        EXPECT_TRUE(WaitUntil([&] { return flood.Opened() >= 20000; }, 30000)) << flood.Opened();
    }
    const QString logs = StopAndReadLogs();
    EXPECT_LE(logs.count("Rejected a local connection with no role"), 16);
    EXPECT_TRUE(logs.contains(QRegularExpression("\\[\\d+ more refused connections from uid 65534\\]")));
    EXPECT_LT(logs.size(), 100000);
}

TEST_F(ServiceProcess, AReaderFromAccessFileReadsButCannotStop)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the peer as another user needs root";
    WriteAccessFile(R"({"readUids":[65534]})");
    ASSERT_TRUE(Start());
    qint64 pid = 0;
    const auto lines = Peer(QJsonArray{QJsonArray{"hello"}, QJsonArray{"service.stop"}}, true, &pid);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["result"].toObject(),
              (QJsonObject{{"protocolVersion", 1}, {"role", "read"}, {"maxFrameBytes", 4194304}}));
    EXPECT_EQ(lines[1]["error"].toObject(),
              (QJsonObject{{"code", "forbidden"}, {"message", "requires the administrator role"}}));
    const QString logs = StopAndReadLogs();
    EXPECT_TRUE(logs.contains(QStringLiteral("audit: service.stop forbidden by read (pid %1, uid 65534) request 2").arg(pid)))
        << logs.toStdString();
}

TEST_F(ServiceProcess, AccessFileOthersMayWriteStopsTheStart)
{
    WriteAccessFile(R"({"administratorUids":[65534]})");
    ::chmod(QFile::encodeName(dir.filePath("root/config/access.json")).constData(), 0666);
    server.start(KV_IPC_SERVER, {"--endpoint", Endpoint(), "--state-root", dir.filePath("root")});
    ASSERT_TRUE(server.waitForFinished(15000));
    EXPECT_EQ(server.exitCode(), 1);
    EXPECT_TRUE(server.readAllStandardOutput().contains("must be writable only by root or the service's user"));
    EXPECT_EQ(ipc::ProbeService(Endpoint(), 200), ipc::ServiceAvailability::Absent);
}

TEST_F(ServiceProcess, SignInPasswordReachesNoLogAndSlowAnswersTimeOut)
{
    const QString password = "Pw-9f3c1e-never-logged";
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password",
                             QJsonArray{AuthTest::Answer({{"error", "invalid-email-password"}}),
                                        AuthTest::Answer({{"error", "late"}}, 3)}}},
                           nullptr));
    ASSERT_TRUE(Start({"--sign-in-timeout-ms", "300"}, stub.BaseUrl()));
    const QJsonObject credentials{{"email", "user@example.com"}, {"password", password}};
    const auto lines = Peer(QJsonArray{QJsonArray{"auth.signIn", credentials}, QJsonArray{"auth.signIn", credentials}},
                            false);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["error"].toObject(),
              (QJsonObject{{"code", "rejected"}, {"message", "invalid-email-password"}}));
    EXPECT_EQ(lines[1]["error"].toObject(),
              (QJsonObject{{"code", "rejected"}, {"message", "the backend did not answer the sign-in in time"}}));
    const QString logs = StopAndReadLogs();
    EXPECT_TRUE(logs.contains("audit: auth.signIn rejected by administrator")) << logs.toStdString();
    EXPECT_FALSE(logs.contains(password));
    QDirIterator files(dir.filePath("root"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        file.open(QIODevice::ReadOnly);
        EXPECT_FALSE(file.readAll().contains(password.toUtf8())) << file.fileName().toStdString();
    }
}

}  // namespace

// Credentials read from real sockets: this process, and a peer started as
// another user.
#include "peer_identity.h"
#include "test_support.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ReadPeerIdentity, ReadsThisProcessOverASocketPair)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const ipc::PeerIdentity peer = ipc::ReadPeerIdentity(ends[0]);
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(peer.valid);
    EXPECT_EQ(peer.uid, ::geteuid());
    EXPECT_EQ(peer.gid, ::getegid());
    EXPECT_EQ(peer.pid, ::getpid());
    EXPECT_TRUE(peer.groups.contains(peer.gid));
    EXPECT_TRUE(peer.sid.isEmpty());
}

TEST(ReadPeerIdentity, SomethingThatIsNotASocketGivesNothing)
{
    EXPECT_FALSE(ipc::ReadPeerIdentity(-1).valid);
    QTemporaryDir dir;
    QFile file(dir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const ipc::PeerIdentity peer = ipc::ReadPeerIdentity(file.handle());
    EXPECT_FALSE(peer.valid);
    EXPECT_EQ(peer.uid, 0u);
    EXPECT_TRUE(peer.groups.isEmpty());
}

TEST(ReadPeerIdentity, ReadsAPeerRunningAsAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    ASSERT_TRUE(server.listen(dir.filePath("peer.sock")));

    QProcess peer;
    peer.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                           "import socket,sys,time\n"
                           "s=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\ns.recv(1)",
                           server.fullServerName()});
    ASSERT_TRUE(peer.waitForStarted());
    const qint64 pid = peer.processId();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return server.hasPendingConnections(); }));
    QLocalSocket* socket = server.nextPendingConnection();
    const ipc::PeerIdentity identity = ipc::ReadPeerIdentity(socket->socketDescriptor());
    socket->abort();
    peer.waitForFinished();
    ASSERT_TRUE(identity.valid);
    EXPECT_EQ(identity.uid, 65534u);
    EXPECT_EQ(identity.gid, 65534u);
    EXPECT_EQ(identity.pid, pid);
    // nobody's account lists no supplementary groups.
    EXPECT_EQ(identity.groups, QSet<quint32>{65534});
}

}  // namespace

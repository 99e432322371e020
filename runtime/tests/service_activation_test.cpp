#include "service_activation.h"

#include "foreign_peers.h"
#include "temp_state.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using runtime::ServiceActivation;

const QString kNotStarted = QStringLiteral("the installed service could not be started; reinstall or restart it");

// A raw client that speaks the wake frames byte by byte.
class RawClient {
public:
    explicit RawClient(const QString& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void Send(const QByteArray& bytes) const { ::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL); }
    // Everything that arrives within the wait; closed() tells whether the peer hung up.
    QByteArray Read(int waitMs) {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < waitMs) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(waitMs - timer.elapsed())) <= 0)
                break;
            char chunk[256];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.append(chunk, n);
        }
        return got;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

QByteArray Frame(const QByteArray& payload) {
    const quint32 n = static_cast<quint32>(payload.size());
    const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(header, 4) + payload;
}

class ServiceActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = ServiceActivation::WakeSocketPath(dir_.filePath("service.sock"));
        ASSERT_TRUE(activation_.Listen(path_));
    }
    QTemporaryDir dir_;
    QString path_;
    ServiceActivation activation_;
};

TEST_F(ServiceActivationTest, WakeSeesReady) {
    EXPECT_TRUE(path_.endsWith("/wake.sock"));
    QString error;
    EXPECT_TRUE(ServiceActivation::Wake(&error, path_, 2000));
    EXPECT_TRUE(error.isEmpty());
}

// A connection is answered as it is accepted, whether or not its request
// came: closed once the request comes, or after a second without one.
TEST_F(ServiceActivationTest, EveryConnectionIsAnsweredAtOnceAndSoonClosed) {
    const QByteArray reply = Frame(R"({"v":1,"ready":true})");
    RawClient silent(path_);
    ASSERT_TRUE(silent.connected());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(silent.Read(3000), reply);
    EXPECT_TRUE(silent.closed());
    EXPECT_LT(timer.elapsed(), 2500);
    RawClient asking(path_);
    asking.Send(Frame("{}"));
    EXPECT_EQ(asking.Read(3000), reply);
    EXPECT_TRUE(asking.closed());
}

TEST_F(ServiceActivationTest, StuckPeersDoNotDelayOthers) {
    RawClient silent(path_);
    RawClient partial(path_);
    partial.Send(Frame("{}").left(5));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(ServiceActivation::Wake(nullptr, path_, 2000));
    EXPECT_LT(timer.elapsed(), 500);
}

TEST_F(ServiceActivationTest, SocketIsOpenToItsGroupOnly)
{
    EXPECT_EQ(ModeOf(path_), 0660);
}

// Another user of the socket's group holds a thousand silent connections and
// opens each again as soon as it is closed: it keeps its share, and every wake
// of the service's own user still gets through at once.
TEST_F(ServiceActivationTest, AnotherUsersFloodLeavesTheWakeFree)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    struct stat socket {};
    ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &socket), 0);
    ForeignPeers flood(path_, 65534, socket.st_gid, 1000, ForeignPeers::Mode::Hold);
    QElapsedTimer timer;
    timer.start();
    while (flood.Opened() < 2000 && timer.elapsed() < 10000)
        ::usleep(10000);
    ASSERT_GE(flood.Opened(), 2000);
    int woken = 0;
    for (int i = 0; i < 20; ++i)
        woken += ServiceActivation::Wake(nullptr, path_, 1000) ? 1 : 0;
    EXPECT_EQ(woken, 20);
}

// The wakes of a process running as uid: how many of count succeeded, each
// within timeoutMs (-1 when the process could not become uid).
int WakesAs(uid_t uid, const QString& path, int count, int timeoutMs) {
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t gid = uid;
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(255);
        int woken = 0;
        for (int i = 0; i < count; ++i)
            woken += ServiceActivation::Wake(nullptr, path, timeoutMs) ? 1 : 0;
        ::_exit(woken);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// Three users of a socket open to all (as the service manager's unit makes
// it) hold every connection they can and open each again as soon as it is
// closed: a fourth user's wakes are each answered within a second.
TEST_F(ServiceActivationTest, UsersHoldingConnectionsLeaveAnotherUsersWakeFree) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as other users needs root";
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0666), 0);
    std::vector<std::unique_ptr<ForeignPeers>> holders;
    for (uid_t uid : {20001u, 20002u, 20003u})
        holders.push_back(std::make_unique<ForeignPeers>(path_, uid, uid, 16, ForeignPeers::Mode::Hold));
    QElapsedTimer timer;
    timer.start();
    const auto opened = [&] {
        long long least = holders[0]->Opened();
        for (const auto& holder : holders)
            least = std::min(least, holder->Opened());
        return least;
    };
    // Each has held all sixteen, and opened one again after it was closed.
    while (opened() <= 16 && timer.elapsed() < 30000)
        ::usleep(10000);
    ASSERT_GT(opened(), 16);
    EXPECT_EQ(WakesAs(20010, path_, 20, 1000), 20);
}

// A socket that takes connections into its backlog and never answers; -1
// when it cannot be made.
int ListenSilently(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(ServiceActivationWake, AbsentOrSilentServiceFails) {
    QTemporaryDir dir;
    QString error;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(ServiceActivation::Wake(&error, dir.filePath("wake.sock"), 2000));
    EXPECT_EQ(error, kNotStarted);
    EXPECT_LT(timer.elapsed(), 200);  // a missing socket fails at once

    // A socket that accepts (in the backlog) but never answers: the time-out holds.
    const QByteArray path = QFile::encodeName(dir.filePath("silent.sock"));
    const int fd = ListenSilently(path);
    ASSERT_GE(fd, 0);
    error.clear();
    timer.restart();
    EXPECT_FALSE(ServiceActivation::Wake(&error, QString::fromUtf8(path), 300));
    EXPECT_EQ(error, kNotStarted);
    EXPECT_GE(timer.elapsed(), 280);
    EXPECT_LT(timer.elapsed(), 1000);
    ::close(fd);
}

TEST(ServiceActivationWake, AnAbandonedWakeEndsWithoutItsAnswer) {
    // A service manager that takes the request and never answers.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("silent.sock"));
    const int fd = ListenSilently(path);
    ASSERT_GE(fd, 0);

    std::atomic<bool> abandoned{true};
    QString error;
    EXPECT_FALSE(ServiceActivation::Wake(&error, QString::fromUtf8(path), 600000, &abandoned));
    EXPECT_EQ(error, kNotStarted);
    ::close(::accept(fd, nullptr, nullptr));

    // Given up while it waits: the wait ends then, not at its time-out.
    abandoned = false;
    std::thread giveUp([fd, &abandoned] {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);  // the wake's request has come
        abandoned = true;
    });
    EXPECT_FALSE(ServiceActivation::Wake(nullptr, QString::fromUtf8(path), 600000, &abandoned));
    giveUp.join();
    ::close(fd);
}

TEST(ServiceActivationListen, LeavesAnythingButASocketAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("wake.sock");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    ServiceActivation activation;
    QString error;
    EXPECT_FALSE(activation.Listen(path, &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");

    // A socket left by an earlier run is replaced.
    const QString stale = dir.filePath("stale.sock");
    { ServiceActivation earlier; ASSERT_TRUE(earlier.Listen(stale)); }
    ServiceActivation again;
    EXPECT_TRUE(again.Listen(stale));
    EXPECT_TRUE(ServiceActivation::Wake(nullptr, stale, 2000));
}

}  // namespace

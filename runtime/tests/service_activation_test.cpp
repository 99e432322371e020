#include "service_activation.h"

#include "foreign_peers.h"
#include "temp_state.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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

TEST_F(ServiceActivationTest, EveryRequestOfAConnectionIsAnswered) {
    RawClient client(path_);
    ASSERT_TRUE(client.connected());
    const QByteArray reply = Frame(R"({"v":1,"ready":true})");
    // Two requests in one write, the second split across writes.
    client.Send(Frame("{}") + Frame("{}").left(3));
    client.Send(Frame("{}").mid(3));
    QByteArray got;
    for (int i = 0; i < 20 && got.size() < 2 * reply.size(); ++i)
        got += client.Read(100);
    EXPECT_EQ(got, reply + reply);
}

TEST_F(ServiceActivationTest, OversizedOrMalformedRequestsCloseTheConnection) {
    for (const QByteArray& request : {Frame(QByteArray(ServiceActivation::kMaxRequestBytes + 1, ' ')),
                                      QByteArray("\xff\xff\xff\xff", 4), Frame("[1,2]"), Frame("not json")}) {
        RawClient client(path_);
        client.Send(request);
        EXPECT_TRUE(client.Read(1000).isEmpty());
        EXPECT_TRUE(client.closed());
    }
    EXPECT_TRUE(ServiceActivation::Wake(nullptr, path_, 2000));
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

TEST_F(ServiceActivationTest, SilentConnectionIsClosedAfterTheIdleTime) {
    RawClient silent(path_);
    ASSERT_TRUE(silent.connected());
    QElapsedTimer timer;
    timer.start();
    silent.Read(ServiceActivation::kIdleTimeoutMs + 2000);
    EXPECT_TRUE(silent.closed());
    EXPECT_GE(timer.elapsed(), ServiceActivation::kIdleTimeoutMs - 100);
    // A wake is one round trip: a silent peer gives its place back within seconds.
    EXPECT_LT(timer.elapsed(), 2500);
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

TEST(ServiceActivationWake, AbsentOrSilentServiceFails) {
    QTemporaryDir dir;
    QString error;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(ServiceActivation::Wake(&error, dir.filePath("wake.sock"), 2000));
    EXPECT_EQ(error, kNotStarted);
    EXPECT_LT(timer.elapsed(), 200);  // a missing socket fails at once

    // A socket that accepts (in the backlog) but never answers: the time-out holds.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(dir.filePath("silent.sock"));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    error.clear();
    timer.restart();
    EXPECT_FALSE(ServiceActivation::Wake(&error, QString::fromUtf8(path), 300));
    EXPECT_EQ(error, kNotStarted);
    EXPECT_GE(timer.elapsed(), 280);
    EXPECT_LT(timer.elapsed(), 1000);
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

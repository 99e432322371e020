#include "systemd_host.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>

namespace {

// A notification socket as systemd binds it: a Unix datagram socket at a path
// or, with a leading '@', under an abstract name.
class NotifySocket {
public:
    explicit NotifySocket(const QByteArray& name) : name_(name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(name.size()));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }

    // The next datagram, or nothing within the wait.
    std::optional<QByteArray> Receive(int waitMs = 1000) const {
        timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0)
            return std::nullopt;
        return QByteArray(buffer, n);
    }

private:
    QByteArray name_;
    int fd_ = -1;
    bool bound_ = false;
};

class SystemdHostTest : public ::testing::Test {
protected:
    void TearDown() override {
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
    }
    QTemporaryDir dir_;
};

TEST_F(SystemdHostTest, SendsEachReportAsOneDatagram) {
    const QByteArray path = dir_.filePath("notify").toUtf8();
    NotifySocket socket(path);
    ASSERT_TRUE(socket.bound());
    qputenv("NOTIFY_SOCKET", path);
    service::SystemdHost host;

    host.ReportStarting(30000);
    EXPECT_EQ(socket.Receive(), QByteArray("STATUS=starting\nEXTEND_TIMEOUT_USEC=30000000"));
    host.ReportRunning(QStringLiteral("starting protocols"));
    EXPECT_EQ(socket.Receive(), QByteArray("READY=1\nSTATUS=starting protocols"));
    host.ReportStatus(QStringLiteral("running, configuration revision 7 ü"));
    EXPECT_EQ(socket.Receive(), QStringLiteral("STATUS=running, configuration revision 7 ü").toUtf8());
    host.ReportStopping(35000);
    EXPECT_EQ(socket.Receive(), QByteArray("STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=35000000"));
    host.ReportStopped(0);
    EXPECT_FALSE(socket.Receive(100).has_value());
}

TEST_F(SystemdHostTest, AbstractNameAndPathLengthLimit) {
    NotifySocket abstract("@korvane-notify-test-" + QByteArray::number(::getpid()));
    ASSERT_TRUE(abstract.bound());
    qputenv("NOTIFY_SOCKET", "@korvane-notify-test-" + QByteArray::number(::getpid()));
    EXPECT_TRUE(service::SystemdHost().Notify("STATUS=x"));
    EXPECT_EQ(abstract.Receive(), QByteArray("STATUS=x"));

    // Abstract names may be as long as the field allows, which lets the limit
    // be checked without a deep directory tree.
    const QByteArray longest = "@" + QByteArray(102, 'a');
    NotifySocket atLimit(longest);
    ASSERT_TRUE(atLimit.bound());
    qputenv("NOTIFY_SOCKET", longest);
    EXPECT_TRUE(service::SystemdHost().Notify("STATUS=y"));
    EXPECT_EQ(atLimit.Receive(), QByteArray("STATUS=y"));

    qputenv("NOTIFY_SOCKET", "@" + QByteArray(103, 'a'));
    EXPECT_FALSE(service::SystemdHost().Notify("STATUS=z"));
}

TEST_F(SystemdHostTest, NothingIsSentWithoutASocket) {
    qputenv("WATCHDOG_USEC", "30000000");
    service::SystemdHost host;
    EXPECT_FALSE(host.Notify("STATUS=x"));
    EXPECT_EQ(host.WatchdogIntervalMs(), 0);
    host.ReportRunning(QStringLiteral("ready"));
    EXPECT_FALSE(host.WatchdogActive());
}

TEST_F(SystemdHostTest, WatchdogPeriodIsHalfTheGivenOne) {
    const struct {
        const char* usec;
        int intervalMs;
    } cases[] = {{"30000000", 15000}, {"2000", 1}, {"1999", 0}, {"0", 0}, {"-4000", 0}, {"15s", 0}, {"", 0}};
    const QByteArray path = dir_.filePath("notify").toUtf8();
    NotifySocket socket(path);
    qputenv("NOTIFY_SOCKET", path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usec);
        qputenv("WATCHDOG_USEC", c.usec);
        service::SystemdHost host;
        EXPECT_EQ(host.WatchdogIntervalMs(), c.intervalMs);
        EXPECT_FALSE(host.WatchdogActive());  // only the ready report starts it
        host.ReportRunning(QStringLiteral("ready"));
        EXPECT_EQ(host.WatchdogActive(), c.intervalMs >= 1);
        host.ReportStopped(0);
        EXPECT_FALSE(host.WatchdogActive());
    }
}

TEST_F(SystemdHostTest, KeepAliveDatagramsFollowTheReadyReport) {
    const QByteArray path = dir_.filePath("notify").toUtf8();
    NotifySocket socket(path);
    qputenv("NOTIFY_SOCKET", path);
    qputenv("WATCHDOG_USEC", "40000");  // every 20 ms
    service::SystemdHost host;
    host.ReportRunning(QStringLiteral("ready"));
    ASSERT_EQ(socket.Receive(), QByteArray("READY=1\nSTATUS=ready"));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(socket.Receive(), QByteArray("WATCHDOG=1"));
}

TEST_F(SystemdHostTest, AnswersToTheInterfaceName) {
    service::SystemdHost host;
    QObject* object = &host;
    EXPECT_EQ(qobject_cast<service::ServiceHost*>(object), static_cast<service::ServiceHost*>(&host));
    EXPECT_NE(object->qt_metacast("ServiceHost"), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The default targets and the scan's order, concurrency and cancellation
// with a scripted checker; the default checker against real sockets.
#include "port_scanner.h"

#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

using T = DiscoveredService;

class ScriptedReachability : public IPortReachability {
public:
    ScriptedReachability(QList<quint16> open, int delayMs = 0) : open_(std::move(open)), delayMs_(delayMs) {}
    bool checkTcp(const QString&, quint16 port, int, QString* details) override { return answer(port, details); }
    bool checkUdp(const QString&, quint16 port, int, QString* details) override { return answer(port, details); }
    int calls() const
    {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

private:
    bool answer(quint16 port, QString* details)
    {
        if (delayMs_ > 0)
            QThread::msleep(delayMs_);
        {
            QMutexLocker lock(&mutex_);
            ++calls_;
        }
        const bool open = open_.contains(port);
        *details = open ? QStringLiteral("TCP connect succeeded") : QStringLiteral("Connection refused");
        return open;
    }
    QList<quint16> open_;
    int delayMs_;
    mutable QMutex mutex_;
    int calls_ = 0;
};

TEST(PortScanner, DefaultTargets)
{
    const QList<PortTarget> targets = PortScanner::defaultKnownTargets();
    const QList<quint16> ports = {502, 1502, 802, 1883, 1884, 8883, 9001, 4840, 80, 443, 102, 44818, 47808, 20000};
    ASSERT_EQ(targets.size(), ports.size());
    for (int i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(targets[i].port, ports[i]);
        EXPECT_EQ(targets[i].transport, ports[i] == 47808 ? T::Udp : T::Tcp);
    }
}

TEST(PortScanner, ResultsFollowTheTargets)
{
    PortScanner scanner(std::make_shared<ScriptedReachability>(QList<quint16>{502, 4840}));
    EXPECT_TRUE(scanner.scan("10.0.0.5", {}, 450, 4, nullptr).isEmpty());
    // maxConcurrent 0 still runs one thread.
    const QList<PortScanResult> results =
        scanner.scan("10.0.0.5", PortScanner::defaultKnownTargets(), 450, 0, nullptr);
    ASSERT_EQ(results.size(), 14);
    for (const PortScanResult& result : results) {
        const bool expectedOpen = result.port == 502 || result.port == 4840;
        EXPECT_EQ(result.open, expectedOpen) << result.port;
        EXPECT_EQ(result.details, expectedOpen ? "TCP connect succeeded" : "Connection refused");
    }
    EXPECT_EQ(results[12].port, 47808);
    EXPECT_EQ(results[12].transport, T::Udp);
}

TEST(PortScanner, CancelledScans)
{
    auto reachability = std::make_shared<ScriptedReachability>(QList<quint16>{502}, 100);
    PortScanner scanner(reachability);
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(scanner.scan("10.0.0.5", PortScanner::defaultKnownTargets(), 450, 4, &cancel).isEmpty());
    EXPECT_EQ(scanner.scanSingle("10.0.0.5", {502, T::Tcp}, 450, &cancel).details, "Cancelled");
    EXPECT_EQ(reachability->calls(), 0);

    // Cancelled while the checks run: those report closed and "Cancelled".
    cancel.store(false);
    QThread* canceller = QThread::create([&cancel] {
        QThread::msleep(50);
        cancel.store(true);
    });
    canceller->start();
    const QList<PortScanResult> results = scanner.scan("10.0.0.5", PortScanner::defaultKnownTargets(), 450, 2, &cancel);
    canceller->wait();
    delete canceller;
    EXPECT_FALSE(results.isEmpty());
    for (const PortScanResult& result : results) {
        EXPECT_FALSE(result.open);
        EXPECT_EQ(result.details, "Cancelled");
    }
}

TEST(PortScanner, DefaultCheckerOnLoopback)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QTcpServer closedHolder;  // a port known to be free once closed
    ASSERT_TRUE(closedHolder.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closedHolder.serverPort();
    closedHolder.close();

    QUdpSocket echo;
    ASSERT_TRUE(echo.bind(QHostAddress::LocalHost, 0));
    QThread* echoThread = QThread::create([&echo] {
        if (echo.waitForReadyRead(5000)) {
            QHostAddress sender;
            quint16 senderPort = 0;
            char byte = 0;
            echo.readDatagram(&byte, 1, &sender, &senderPort);
            echo.writeDatagram(&byte, 1, sender, senderPort);
        }
    });
    echo.moveToThread(echoThread);
    echoThread->start();
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));

    PortScanner scanner(nullptr);
    const QList<PortScanResult> results = scanner.scan(
        "127.0.0.1",
        {{listener.serverPort(), T::Tcp}, {closedPort, T::Tcp}, {echo.localPort(), T::Udp}, {silent.localPort(), T::Udp}},
        300, 4, nullptr);
    echoThread->wait();
    delete echoThread;
    ASSERT_EQ(results.size(), 4);
    EXPECT_TRUE(results[0].open);
    EXPECT_EQ(results[0].details, "TCP connect succeeded");
    EXPECT_FALSE(results[1].open);
    EXPECT_EQ(results[1].details, "Connection refused");
    EXPECT_TRUE(results[2].open);
    EXPECT_EQ(results[2].details, "UDP response received");
    EXPECT_FALSE(results[3].open);
    EXPECT_EQ(results[3].details, "No UDP response");
}

} // namespace

// Drivers against a peer that accepts every connection and closes it at once
// (a device whose connection table is full, a wrong unit): each driver must
// back off with growing gaps instead of reconnecting as fast as it can.
#include "harness_process.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class FlappingPeer {
public:
    explicit FlappingPeer(const QElapsedTimer& clock) : clock(clock)
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                accepts.push_back(this->clock.elapsed());
                socket->abort();
                socket->deleteLater();
            }
        });
    }

    bool Listen() { return server.listen(QHostAddress::LocalHost); }
    quint16 Port() const { return server.serverPort(); }

    std::vector<qint64> accepts;

private:
    const QElapsedTimer& clock;
    QTcpServer server;
};

struct DriverCase {
    const char* protocol;
    const char* settings;  // %1 is the peer's port
};

const DriverCase kDrivers[] = {
    {"Socket", R"("Type": "Socket TCP/IP", "CustomData": {"Ip": "127.0.0.1", "Port": %1},
                  "Tags": [{"Name": "t", "CustomData": {"Variable": "t"}}])"},
    {"Modbus", R"("Type": "Modbus TCP Client",
                  "CustomData": {"Ip": "127.0.0.1", "Port": "%1", "PollingTime": 100, "Timeout": 1000},
                  "Tags": [{"Name": "t", "CustomData": {"RegisterType": 4, "Address": 1, "Id": 1}}])"},
    {"Mqtt", R"("Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": %1},
                "Tags": [{"Name": "t", "CustomData": {"Variable": "plant/t"}}])"},
};

TEST(FlappingPeerTest, EveryDriverBacksOffWithGrowingGaps)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<FlappingPeer>> peers;
    QStringList protocols;
    for (const DriverCase& driver : kDrivers) {
        peers.push_back(std::make_unique<FlappingPeer>(clock));
        ASSERT_TRUE(peers.back()->Listen());
        protocols << QStringLiteral(R"("%1": {%2})")
                         .arg(QLatin1String(driver.protocol), QString::fromUtf8(driver.settings).arg(peers.back()->Port()));
    }
    HarnessProcess harness;
    ASSERT_TRUE(harness.Start("{" + protocols.join(",").toUtf8() + "}"));
    TestSupport::Spin(20000);

    // Near 0, 0.1, 0.3, 0.7, 1.5, 3.1, 6.3 and 12.7 s with the jitter of 20 %.
    for (std::size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(kDrivers[i].protocol);
        const std::vector<qint64>& accepts = peers[i]->accepts;
        ASSERT_GE(accepts.size(), 5u);
        if (accepts.size() >= 15u) {
            ADD_FAILURE() << accepts.size() << " connections in 20 s";
            continue;
        }
        // The MQTT library's loop, started next to a connect, now and then
        // opens a second connection at the same moment: connections within
        // 50 ms of each other are one attempt.
        std::vector<qint64> gaps;
        for (std::size_t k = 1; k < accepts.size(); ++k)
            if (accepts[k] - accepts[k - 1] >= 50)
                gaps.push_back(accepts[k] - accepts[k - 1]);
        ASSERT_GE(gaps.size(), 4u);
        for (std::size_t k = 2; k < gaps.size(); ++k)
            EXPECT_GT(gaps[k], gaps[k - 1]) << "gap " << k;
        EXPECT_GT(gaps.back(), 4 * gaps[1]);
    }
}

}  // namespace

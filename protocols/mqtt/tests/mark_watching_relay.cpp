#include "mark_watching_relay.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace {

enum PacketType { kConnect = 1, kPublish = 3, kUnsubscribe = 10, kUnsubAck = 11 };

// One whole MQTT packet at the front of buffer: its fixed header's first
// byte and what follows the header; none while it is not all there.
struct Packet {
    quint8 first = 0;
    QByteArray body;
};

std::optional<Packet> TakePacket(QByteArray& buffer)
{
    qsizetype length = 0;
    int shift = 0;
    for (qsizetype at = 1; at < buffer.size() && at <= 4; ++at) {
        const auto byte = static_cast<quint8>(buffer[at]);
        length += qsizetype(byte & 0x7f) << shift;
        shift += 7;
        if ((byte & 0x80) != 0)
            continue;
        if (buffer.size() < at + 1 + length)
            return std::nullopt;
        Packet packet{static_cast<quint8>(buffer[0]), buffer.mid(at + 1, length)};
        buffer.remove(0, at + 1 + length);
        return packet;
    }
    return std::nullopt;
}

quint16 Word(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint16>((static_cast<quint8>(bytes[at]) << 8) | static_cast<quint8>(bytes[at + 1]));
}

// "<topic> <payload>" of a QoS 0 PUBLISH; an MQTT 5 one carries properties
// between them.
QString PublishedValue(const QByteArray& body, bool mqtt5)
{
    const quint16 topicLength = Word(body, 0);
    qsizetype at = 2 + topicLength;
    if (mqtt5) {
        qsizetype properties = 0;
        int shift = 0;
        quint8 byte = 0;
        do {
            byte = static_cast<quint8>(body[at++]);
            properties += qsizetype(byte & 0x7f) << shift;
            shift += 7;
        } while ((byte & 0x80) != 0);
        at += properties;
    }
    return QString::fromUtf8(body.mid(2, topicLength)) + QLatin1Char(' ') + QString::fromUtf8(body.mid(at));
}

// What the relay knows of one gateway connection.
struct Session {
    QByteArray fromGateway;
    QByteArray fromBroker;
    int marksOut = 0;
    bool mqtt5 = false;
};

}  // namespace

MarkWatchingRelay::MarkWatchingRelay(quint16 brokerPort)
    : brokerPort(brokerPort)
{
    thread.start();
    server = new QTcpServer;
    server->moveToThread(&thread);
    QMetaObject::invokeMethod(
        server,
        [this] {
            server->listen(QHostAddress::LocalHost, 0);
            port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [this] {
                while (QTcpSocket* gateway = server->nextPendingConnection())
                    Relay(gateway);
            });
        },
        Qt::BlockingQueuedConnection);
}

MarkWatchingRelay::~MarkWatchingRelay()
{
    QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

QString MarkWatchingRelay::FirstValueWhileAMarkWasOut()
{
    QMutexLocker locker(&lock);
    return firstWhileAMarkWasOut;
}

void MarkWatchingRelay::Relay(QTcpSocket* gateway)
{
    auto* broker = new QTcpSocket(gateway);
    auto session = std::make_shared<Session>();
    broker->connectToHost(QHostAddress::LocalHost, brokerPort);
    // Nothing is read from the gateway before the broker can take it.
    if (!broker->waitForConnected(5000)) {
        gateway->deleteLater();
        return;
    }
    QObject::connect(gateway, &QTcpSocket::readyRead, gateway, [this, gateway, broker, session] {
        const QByteArray bytes = gateway->readAll();
        broker->write(bytes);
        session->fromGateway += bytes;
        while (const std::optional<Packet> packet = TakePacket(session->fromGateway)) {
            const int type = packet->first >> 4;
            if (type == kConnect && packet->body.size() > 6)
                session->mqtt5 = static_cast<quint8>(packet->body[6]) == 5;
            else if (type == kUnsubscribe)
                ++session->marksOut;
            else if (type == kPublish && (packet->first & 0x06) == 0 && session->marksOut > 0) {
                QMutexLocker locker(&lock);
                if (firstWhileAMarkWasOut.isEmpty())
                    firstWhileAMarkWasOut = PublishedValue(packet->body, session->mqtt5);
            }
        }
    });
    QObject::connect(broker, &QTcpSocket::readyRead, gateway, [gateway, broker, session] {
        const QByteArray bytes = broker->readAll();
        gateway->write(bytes);
        session->fromBroker += bytes;
        while (const std::optional<Packet> packet = TakePacket(session->fromBroker)) {
            if (packet->first >> 4 == kUnsubAck && session->marksOut > 0)
                --session->marksOut;
        }
    });
    const auto close = [gateway] {
        gateway->abort();
        gateway->deleteLater();
    };
    QObject::connect(gateway, &QTcpSocket::disconnected, gateway, close);
    QObject::connect(broker, &QTcpSocket::disconnected, gateway, close);
}

#pragma once

#include <QByteArray>
#include <QtGlobal>

// Tag values at QoS 0, framed here as MQTT PUBLISH packets and written to
// the broker's socket many to a send. Through the library each value costs a
// packet of its own on the heap and two system calls: its write, and a
// wake-up byte for a network thread this client does not run. At plant
// scale those took more of the protocol's thread than everything else a
// value does on its way. The client decides which publishes take this way
// and keeps them in order with what the library sends (see MqttClient).
class Qos0PublishBuffer {
public:
    // A larger publish, rare for a tag value, goes through the library.
    static constexpr qsizetype kMostPacketBytes = 16 * 1024;
    // Past this much not yet written, publishes go through the library.
    static constexpr qsizetype kMostWaitingBytes = 1024 * 1024;

    // Frames one publish behind those waiting: fixed header, topic, on
    // MQTT 5 the length of its empty properties, payload. False when it is
    // to go through the library instead.
    bool Append(const QByteArray& topic, const char* payload, qsizetype size, bool mqtt5);
    // The largest packet the broker takes, as its MQTT 5 CONNACK tells (0:
    // no limit told); a larger one goes through the library, which refuses
    // it with its error instead of sending what would end the session.
    void LimitPacketBytes(quint32 brokerMost)
    {
        mostPacketBytes = brokerMost > 0 ? qMin<qsizetype>(kMostPacketBytes, brokerMost) : kMostPacketBytes;
    }

    struct Written {
        // Publishes now wholly written: all of them once nothing waits,
        // none before.
        qint64 publishes = 0;
        // Publishes dropped with a socket that failed.
        qint64 dropped = 0;
    };
    // Writes what waits, as far as the socket takes it without blocking.
    Written WriteTo(int socket);
    bool IsEmpty() const { return sent == bytes.size(); }
    // Drops what waits, as for a socket that is gone; how many publishes.
    qint64 Clear();

private:
    qsizetype mostPacketBytes = kMostPacketBytes;
    QByteArray bytes;
    // Bytes of the front already written.
    qsizetype sent = 0;
    // Publishes in bytes, whole or in part not yet written.
    qint64 publishes = 0;
};

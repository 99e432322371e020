#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real mosquitto broker on a loopback port chosen for the test, which the
// test may stop and start again on the same port.
class MosquittoTestBroker {
public:
    MosquittoTestBroker();
    ~MosquittoTestBroker();

    // Starts the broker and waits until it accepts connections; without
    // anonymous access it refuses every client at CONNACK.
    bool Start(bool allowAnonymous = true);
    void Stop();
    // Freezes the broker (SIGSTOP) with its connections open, and thaws it.
    void Pause();
    void Resume();
    quint16 Port() const { return port; }
    // The broker's process id while it runs (benchmarks read its CPU time).
    qint64 ProcessId() const { return process.processId(); }
    // Adds a login to the broker's password file (mosquitto_passwd); takes
    // effect at the next Start.
    bool AddUser(const QString& user, const QString& password);
    // Logs every packet from the next Start on, readable with Log().
    void LogPackets() { logPackets = true; }
    QByteArray Log() const;
    // From the next Start on, the broker sends each packet at once instead
    // of holding small ones until the last is acknowledged (Nagle), which
    // with the receiver's delayed acknowledgement stalls a burst of small
    // messages for 40 ms now and then.
    void SendWithoutDelay() { noDelay = true; }
    // From the next Start on, the broker tells MQTT 5 clients the largest
    // packet it takes, and drops a client that sends a larger one.
    void LimitPacketBytes(int bytes) { mostPacketBytes = bytes; }

    // A loopback port that nothing listens on right now.
    static quint16 FreePort();

private:
    QString LogPath() const;

    QTemporaryDir directory;
    QProcess process;
    quint16 port = 0;
    QString passwordFile;
    bool logPackets = false;
    bool noDelay = false;
    int mostPacketBytes = 0;
};

// A broker that speaks only MQTT 3.1.1: the proxy of mqtt311_only_proxy.py
// in front of a real mosquitto. Clients connect to its port; it refuses an
// MQTT 5 CONNECT as a 3.1.1 broker does and passes everything else through.
class Mqtt311OnlyBroker {
public:
    ~Mqtt311OnlyBroker();

    bool Start(quint16 upstream);
    // MQTT 5 connects refused so far.
    int Refusals();
    // Freezes the proxy (SIGSTOP), so its clients' bytes wait unread in its
    // sockets as they would before a frozen broker, and thaws it.
    void Pause();
    void Resume();

    quint16 port = 0;

private:
    QProcess process;
    QByteArray output;
};

// mosquitto_sub on some topics, printing "<topic> <qos> <retain> <hex payload>"
// per message.
class MqttTestSubscriber {
public:
    MqttTestSubscriber(quint16 port, const QStringList& topics);
    ~MqttTestSubscriber();

    // Waits until the subscription is live: a probe message comes back.
    bool WaitReady();
    // Waits for the next message whose topic starts with prefix; false on time-out.
    struct Message {
        QString topic;
        int qos = -1;
        bool retain = false;
        QByteArray payload;
    };
    bool Next(const QString& prefix, Message* out, int timeoutMs = 5000);

private:
    bool ReadLines();

    quint16 port;
    QProcess process;
    QList<Message> pending;
    QByteArray buffer;
};

// mosquitto_pub of one message; false when it fails or takes too long.
bool MqttTestPublish(quint16 port, const QString& topic, const QByteArray& payload);

#pragma once

#include "blocking_job_queue.h"
#include "ethernet_ip_platform.h"
#include "ethernet_ip_protocol_base.h"

#include "vorn/scanner.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>

// Protocol type 13, "EtherNet/IP Scanner": the gateway as an originator
// towards one device. Explicit mode reads the input assembly every
// PollingTime and writes an output tag by read, patch and write of the output
// assembly; Implicit mode opens one class-1 connection, takes each input
// packet and hands the output image to the stack, which repeats it every RPI.
// Blocking stack calls run as jobs of one BlockingSession on the blocking-job
// queue and complete on the protocol's thread; polling the implicit
// connection and storing its output image happen on the protocol's thread.
class EthernetIpScanner : public EthernetIpProtocolBase {
    Q_OBJECT

public:
    struct Target {
        vorn_ipv4 address = 0;
        EthernetIpConfig::Settings settings;
    };
    struct ReadResult {
        vorn_status status = VORN_OK;
        QByteArray data;
    };
    struct OpenResult {
        vorn_status status = VORN_OK;
        int connection = -1;
    };
    struct WriteResult {
        vorn_status status = VORN_OK;
        QString message;
        QByteArray image;
    };

    EthernetIpScanner(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~EthernetIpScanner() override;

    // Implicit I/O: how often the connection is polled, and how long the
    // input may stay silent before the connection counts as lost.
    static int ImplicitPollIntervalMs(int rpiMs);
    static int ImplicitSilenceLimitMs(int rpiMs);

    // The port scope every stack call of a scanner with these settings runs in.
    static EthernetIpPlatform::ScopedPorts Ports(const EthernetIpConfig::Settings& settings);

    // Job bodies, run on a pool thread with the session's handle held.
    static ReadResult ReadAssembly(vorn_scanner* handle, const Target& target, int instance, int size);
    static WriteResult WriteOutputTag(vorn_scanner* handle, const Target& target, const ProtocolTag& tag,
                                      const QString& value);

public slots:
    void Poll() override;
    void ProcessCompletions();

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    bool IsConnecting() const override;
    void ReleaseStack() override;

private:
    using Session = Protocols::BlockingSession<vorn_scanner*>;

    Target CurrentTarget() const;
    void QueueImplicitOpen();
    // Reads the whole input assembly on the session; completion runs on the protocol's thread.
    void QueueInputRead(std::function<void(const ReadResult&)> completion);
    void QueueExplicitProbe();
    void QueueExplicitRead();
    void PollImplicit();
    void WriteImplicit(const QString& tag, const QString& value);
    void WriteExplicit(const QString& tag, const QString& value);
    static void OnImplicitData(vorn_ipv4 source, uint16_t instance, const uint8_t* data, uint16_t length,
                               void* user);

    std::shared_ptr<Session> blockingSession;
    int implicitConnection = -1;
    EthernetIpConfig::Settings settings;
    vorn_ipv4 targetAddress = 0;
    QElapsedTimer lastImplicitData;
    bool connecting = false;
    bool pollInFlight = false;
};

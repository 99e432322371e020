#pragma once

#include "ethernet_ip_platform.h"
#include "ethernet_ip_protocol_base.h"

#include "vorn/adapter.h"

#include <QByteArray>

// Protocol type 14, "EtherNet/IP Adapter": the gateway as an EtherNet/IP
// device. A scanner's output data become the values of the Output tags; the
// values links write into Input tags form the input data it produces. The
// vorn adapter runs on the protocol's thread, polled every 5 ms, inside a
// port scope that maps its fixed ports and instances to the configured ones.
class EthernetIpAdapter : public EthernetIpProtocolBase {
    Q_OBJECT

public:
    EthernetIpAdapter(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~EthernetIpAdapter() override;

public slots:
    void Poll() override;

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    void ReleaseStack() override;

private:
    EthernetIpPlatform::ScopedPorts Scope() const;
    static void OnOutputReceived(uint16_t instance, const uint8_t* data, uint16_t length, void* user);
    static void OnInputProduce(uint16_t instance, uint8_t* buffer, uint16_t capacity, uint16_t* length,
                               void* user);
    static void OnIoEvent(vorn_io_event event, void* user);

    vorn_adapter* adapter_ = nullptr;
    QByteArray productNameBytes_;
    QByteArray hostNameBytes_;
    EthernetIpCipTranslation::AdapterInstances instances_;
    quint16 tcpPort_ = 44818;
    quint16 udpPort_ = 2222;
};

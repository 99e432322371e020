#include "ethernet_ip_adapter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kPollIntervalMs = 5;

}  // namespace

EthernetIpAdapter::EthernetIpAdapter(const ProtocolData& data, QObject* parent) : EthernetIpProtocolBase(data, parent)
{
    protocolData.type = ProtocolType::EthernetIpAdapter;
    NormalizeData(protocolData);
}

void EthernetIpAdapter::NormalizeData(ProtocolData& data)
{
    EthernetIpProtocolBase::NormalizeData(data);
    data.SetMissingCustomProtocolData(EthernetIpConfig::DefaultConfig(ProtocolType::EthernetIpAdapter));
}

EthernetIpAdapter::~EthernetIpAdapter()
{
    Cleanup();
}

EthernetIpPlatform::ScopedPorts EthernetIpAdapter::Scope() const
{
    return EthernetIpPlatform::ScopedPorts(EthernetIpPlatform::PortRole::Adapter, tcpPort_, udpPort_, instances_);
}

void EthernetIpAdapter::HandleConnectEvent()
{
    Cleanup();
    const std::optional<EthernetIpConfig::Settings> settings = PrepareConnection();
    if (!settings)
        return;
    const vorn_ipv4 address = ToVornAddress(settings->ip);
    productNameBytes_ = (settings->productName.isEmpty() ? protocolData.name : settings->productName).toUtf8();
    if (productNameBytes_.isEmpty())
        productNameBytes_ = QByteArrayLiteral("Korvane");
    hostNameBytes_ = settings->hostName.toUtf8();

    vorn_interface_config interface{};
    if (vorn_platform_host_get_interface_config_for_ip(address, &interface) != VORN_OK) {
        // No interface holds the address (0.0.0.0 binds every one): a locally
        // administered MAC that differs between adapters of other serials.
        interface = {};
        interface.ip_address = address;
        interface.network_mask = ToVornAddress(0xFFFFFF00u);
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(settings->serialNumber & 0xFF)};
        std::memcpy(interface.mac_address, mac, sizeof mac);
    }

    vorn_adapter_config config{};
    config.vendor_id = static_cast<uint16_t>(settings->vendorId);
    config.device_type = static_cast<uint16_t>(settings->deviceType);
    config.product_code = static_cast<uint16_t>(settings->productCode);
    config.major_revision = static_cast<uint8_t>(settings->majorRevision);
    config.minor_revision = static_cast<uint8_t>(settings->minorRevision);
    config.serial_number = static_cast<uint32_t>(settings->serialNumber);
    config.product_name = productNameBytes_.constData();
    std::memcpy(config.mac_address, interface.mac_address, sizeof config.mac_address);
    config.ip_address = interface.ip_address;
    config.network_mask = interface.network_mask;
    config.gateway = interface.gateway;
    config.name_server = interface.name_server;
    config.name_server2 = interface.name_server2;
    config.host_name = hostNameBytes_.constData();
    config.input_size = static_cast<uint16_t>(settings->inputSize);
    config.output_size = static_cast<uint16_t>(settings->outputSize);
    config.config_size = 0;
    config.output_run_idle = settings->outputRunIdleHeader ? 1 : 0;
    config.input_run_idle = settings->inputRunIdleHeader ? 1 : 0;
    config.on_output = &EthernetIpAdapter::OnOutputReceived;
    config.on_input = &EthernetIpAdapter::OnInputProduce;
    config.on_io_event = &EthernetIpAdapter::OnIoEvent;
    config.user = this;

    vorn_status status = vorn_adapter_create(&config, &adapter_);
    if (status == VORN_OK) {
        instances_ = {static_cast<uint16_t>(settings->inputAssembly), static_cast<uint16_t>(settings->outputAssembly),
                      static_cast<uint16_t>(settings->configAssembly)};
        tcpPort_ = static_cast<quint16>(settings->port);
        udpPort_ = static_cast<quint16>(settings->implicitPort);
        const auto scope = Scope();
        status = vorn_adapter_start(adapter_, address);
    }
    if (status != VORN_OK) {
        ConnectionFailed(
            QStringLiteral("Failed to start EtherNet/IP adapter on TCP %1/UDP %2").arg(settings->port).arg(settings->implicitPort),
            status);
        return;
    }
    MarkConnected(kPollIntervalMs);
}

void EthernetIpAdapter::Poll()
{
    if (!adapter_ || !protocolData.IsConnected())
        return;
    vorn_status status = VORN_OK;
    {
        const auto scope = Scope();
        status = vorn_adapter_poll(adapter_);
    }
    if (status != VORN_OK)
        ConnectionFailed(QStringLiteral("EtherNet/IP adapter poll failed"), status);
}

void EthernetIpAdapter::WriteToTag(QString tag, QString value)
{
    if (adapter_)
        EncodeTag(tag, value, &inputImage);
}

void EthernetIpAdapter::ReleaseStack()
{
    const auto scope = Scope();
    vorn_adapter_destroy(adapter_);
    adapter_ = nullptr;
}

void EthernetIpAdapter::OnOutputReceived(uint16_t instance, const uint8_t* data, uint16_t length, void* user)
{
    auto* self = static_cast<EthernetIpAdapter*>(user);
    if (instance != VORN_ASSEMBLY_OUTPUT || !self)
        return;
    self->ProcessAssembly(kOutputAssembly, &self->outputImage, data, length);
}

void EthernetIpAdapter::OnInputProduce(uint16_t instance, uint8_t* buffer, uint16_t capacity, uint16_t* length,
                                       void* user)
{
    auto* self = static_cast<EthernetIpAdapter*>(user);
    if (instance != VORN_ASSEMBLY_INPUT || !buffer || !length || !self)
        return;
    const auto count = static_cast<uint16_t>(std::min<qsizetype>(self->inputImage.size(), capacity));
    std::memcpy(buffer, self->inputImage.constData(), count);
    *length = count;
}

void EthernetIpAdapter::OnIoEvent(vorn_io_event event, void* user)
{
    auto* self = static_cast<EthernetIpAdapter*>(user);
    if (event != VORN_IO_CONNECTION_TIMEOUT || !self)
        return;
    self->ReportError(QStringLiteral("EtherNet/IP implicit I/O connection timed out"), VORN_ERR_TIMEOUT);
}

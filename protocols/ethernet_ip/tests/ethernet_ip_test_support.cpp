#include "ethernet_ip_test_support.h"

#include "ethernet_ip_protocol_base.h"
#include "log_capture.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>

#include <algorithm>

namespace EthernetIpTest {

Ports FreePorts()
{
    QTcpServer tcp;
    QUdpSocket udp;
    tcp.listen(QHostAddress::LocalHost, 0);
    udp.bind(QHostAddress::LocalHost, 0);
    return {tcp.serverPort(), udp.localPort()};
}

ProtocolTag AssemblyTag(const QString& name, const QString& assembly, int offset, const QString& type, int bit)
{
    QMap<QString, QVariant> settings{{"Assembly", assembly}, {"Offset", offset}, {"DataType", type}};
    if (bit >= 0)
        settings.insert("Bit", bit);
    return MakeTag(name, settings);
}

ProtocolData MakeProtocol(const QString& name, const QMap<QString, QVariant>& settings,
                          const QList<ProtocolTag>& tags)
{
    ProtocolData data;
    data.name = name;
    data.customData = settings;
    for (const ProtocolTag& tag : tags)
        data.AddNewTag(tag);
    return data;
}

VornDevice::VornDevice(Ports ports, uint16_t inputSize, uint16_t outputSize)
    : ports(ports), input(inputSize, 0)
{
    if (EthernetIpPlatform::Initialize() != VORN_OK)
        return;
    vorn_adapter_config config{};
    config.input_size = inputSize;
    config.output_size = outputSize;
    config.product_name = "Test Device";
    config.user = this;
    config.on_output = [](uint16_t, const uint8_t* data, uint16_t length, void* user) {
        auto* self = static_cast<VornDevice*>(user);
        std::lock_guard lock(self->mutex);
        self->outputs.emplace_back(data, data + length);
    };
    config.on_input = [](uint16_t, uint8_t* buffer, uint16_t capacity, uint16_t* length, void* user) {
        auto* self = static_cast<VornDevice*>(user);
        std::lock_guard lock(self->mutex);
        const size_t count = std::min<size_t>(capacity, self->input.size());
        std::copy_n(self->input.begin(), count, buffer);
        *length = static_cast<uint16_t>(count);
    };
    const auto scope = Scope();
    status = vorn_adapter_create(&config, &adapter);
    if (status == VORN_OK)
        status = vorn_adapter_start(adapter, EthernetIpProtocolBase::ToVornAddress(0x7F000001));
    thread = std::thread([this] { Run(); });
}

VornDevice::~VornDevice()
{
    Silence();
    const auto scope = Scope();
    vorn_adapter_destroy(adapter);
}

EthernetIpPlatform::ScopedPorts VornDevice::Scope() const
{
    return EthernetIpPlatform::ScopedPorts(EthernetIpPlatform::PortRole::Adapter, ports.tcp, ports.udp, {});
}

void VornDevice::Run()
{
    const auto scope = Scope();
    while (running.load()) {
        if (status == VORN_OK) {
            std::lock_guard lock(adapterMutex);
            vorn_adapter_poll(adapter);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void VornDevice::Silence()
{
    running.store(false);
    if (thread.joinable())
        thread.join();
}

void VornDevice::SetInput(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex);
    input = bytes;
}

void VornDevice::SetOutput(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(adapterMutex);
    vorn_adapter_set_output_assembly(adapter, bytes.data(), bytes.size());
}

std::vector<std::vector<uint8_t>> VornDevice::Outputs()
{
    std::lock_guard lock(mutex);
    return outputs;
}

int CountLoggedErrors(const QString& fragment)
{
    return LogCapture::CountErrorsContaining(fragment);
}

bool WaitForLoggedError(const QString& fragment, int timeout_ms)
{
    return WaitUntil([&fragment] { return CountLoggedErrors(fragment) > 0; }, timeout_ms);
}

QString NpmScript(const QString& script)
{
    return QStringLiteral(KORVANE_NPM_SCRIPT_DIR "/") + script;
}

int RunNode(const QString& script, const QStringList& arguments, QString* output, int timeout_ms)
{
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", KORVANE_NPM_MODULES);
    node.setProcessEnvironment(environment);
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start("node", QStringList{NpmScript(script)} + arguments);
    // The drivers under test live on this thread: keep its events flowing.
    const bool finished = WaitUntil([&node] { return node.state() == QProcess::NotRunning; }, timeout_ms);
    if (!finished) {
        node.kill();
        node.waitForFinished(2000);
    }
    *output = QString::fromUtf8(node.readAll());
    return finished && node.exitStatus() == QProcess::NormalExit ? node.exitCode() : -1;
}

}  // namespace EthernetIpTest

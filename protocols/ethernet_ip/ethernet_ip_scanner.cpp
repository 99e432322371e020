#include "ethernet_ip_scanner.h"

#include <algorithm>
#include <functional>

EthernetIpScanner::EthernetIpScanner(const ProtocolData& data, QObject* parent)
    : EthernetIpProtocolBase(data, parent)
{
    protocolData.type = ProtocolType::EthernetIpScanner;
    // The framework has already put its Timeout in place when none was
    // configured, so a configuration without one runs with that limit.
    NormalizeData(protocolData);
    connect(this, &ProtocolBase::ProtocolDataChanged, this, [this] {
        if (!connecting)
            return;
        Cleanup();
        HandleConnectEvent();
    });
}

void EthernetIpScanner::NormalizeData(ProtocolData& data)
{
    EthernetIpProtocolBase::NormalizeData(data);
    data.SetMissingCustomProtocolData(EthernetIpConfig::DefaultConfig(ProtocolType::EthernetIpScanner));
}

EthernetIpScanner::~EthernetIpScanner()
{
    Cleanup();
}

int EthernetIpScanner::ImplicitPollIntervalMs(int rpiMs)
{
    return rpiMs < 4 ? 2 : std::min(rpiMs / 2, 10);
}

int EthernetIpScanner::ImplicitSilenceLimitMs(int rpiMs)
{
    return rpiMs + (rpiMs > 50 ? std::max(10 * rpiMs, 500) : std::max(3 * rpiMs, 100));
}

EthernetIpPlatform::ScopedPorts EthernetIpScanner::Ports(const EthernetIpConfig::Settings& settings)
{
    return EthernetIpPlatform::ScopedPorts(EthernetIpPlatform::PortRole::Scanner,
                                           static_cast<std::uint16_t>(settings.port),
                                           static_cast<std::uint16_t>(settings.implicitPort), {});
}

EthernetIpScanner::Target EthernetIpScanner::CurrentTarget() const
{
    return {targetAddress, settings};
}

bool EthernetIpScanner::IsConnecting() const
{
    return connecting;
}

void EthernetIpScanner::HandleConnectEvent()
{
    if (connecting)
        return;
    Cleanup();
    const std::optional<EthernetIpConfig::Settings> prepared = PrepareConnection();
    if (!prepared)
        return;
    settings = *prepared;
    targetAddress = ToVornAddress(settings.ip);
    auto session = std::make_shared<Session>();
    const vorn_status status = vorn_scanner_create(&session->handle);
    if (status != VORN_OK) {
        ConnectionFailed(QStringLiteral("Failed to create EtherNet/IP scanner"), status);
        return;
    }
    session->SetOwner(this);
    blockingSession = std::move(session);
    connecting = true;
    if (settings.implicitMode)
        QueueImplicitOpen();
    else
        QueueExplicitProbe();
}

void EthernetIpScanner::QueueImplicitOpen()
{
    const Target target = CurrentTarget();
    auto open = [target, self = this](vorn_scanner*& handle) {
        OpenResult result{VORN_ERR_NOT_OPEN, -1};
        if (!handle)
            return result;
        vorn_implicit_params params{};
        params.target = target.address;
        params.ot_point = static_cast<uint16_t>(target.settings.outputAssembly);
        params.to_point = static_cast<uint16_t>(target.settings.inputAssembly);
        params.ot_size = static_cast<uint16_t>(target.settings.outputSize);
        params.to_size = static_cast<uint16_t>(target.settings.inputSize);
        params.ot_run_idle = target.settings.outputRunIdleHeader ? 1 : 0;
        params.to_run_idle = target.settings.inputRunIdleHeader ? 1 : 0;
        params.rpi_ms = static_cast<uint32_t>(target.settings.rpiMs);
        params.on_data = &EthernetIpScanner::OnImplicitData;
        params.user = self;
        const auto scope = Ports(target.settings);
        result.status = vorn_scanner_implicit_open(handle, &params, &result.connection);
        return result;
    };
    Protocols::RunBlocking(blockingSession, open, [this](const OpenResult& result) {
        connecting = false;
        if (result.status != VORN_OK) {
            ConnectionFailed(QStringLiteral("Failed to open EtherNet/IP implicit I/O connection"), result.status);
            return;
        }
        implicitConnection = result.connection;
        lastImplicitData.start();
        if (!HasOutputTags())
            ConnectionProtocolBase::ReportError(
                QStringLiteral("EtherNet/IP implicit I/O is sending a zero-filled output image every RPI although "
                               "no output tag is configured"),
                QStringLiteral("Use Explicit mode if this scanner must not write to the device"), QString());
        MarkConnected(ImplicitPollIntervalMs(settings.rpiMs));
    });
}

void EthernetIpScanner::QueueInputRead(std::function<void(const ReadResult&)> completion)
{
    const Target target = CurrentTarget();
    Protocols::RunBlocking(
        blockingSession,
        [target](vorn_scanner*& handle) {
            return ReadAssembly(handle, target, target.settings.inputAssembly, target.settings.inputSize);
        },
        std::move(completion));
}

void EthernetIpScanner::QueueExplicitProbe()
{
    // The bytes of the probe are not decoded: the first values come one polling interval later.
    QueueInputRead([this](const ReadResult& result) {
        connecting = false;
        if (result.status != VORN_OK) {
            ConnectionFailed(QStringLiteral("EtherNet/IP target did not answer the input assembly read"),
                             result.status);
            return;
        }
        MarkConnected(settings.pollingTimeMs);
    });
}

void EthernetIpScanner::QueueExplicitRead()
{
    pollInFlight = true;
    QueueInputRead([this](const ReadResult& result) {
        pollInFlight = false;
        if (result.status != VORN_OK) {
            ConnectionFailed(QStringLiteral("EtherNet/IP explicit assembly read failed"), result.status);
            return;
        }
        ProcessAssembly(kInputAssembly, &inputImage, reinterpret_cast<const quint8*>(result.data.constData()),
                        static_cast<quint16>(result.data.size()));
    });
}

void EthernetIpScanner::Poll()
{
    if (!blockingSession || !protocolData.IsConnected())
        return;
    if (settings.implicitMode)
        PollImplicit();
    else if (!pollInFlight)
        QueueExplicitRead();
}

void EthernetIpScanner::PollImplicit()
{
    vorn_status status = VORN_OK;
    {
        std::lock_guard lock(blockingSession->callMutex);
        const auto scope = Ports(settings);
        status = vorn_scanner_poll(blockingSession->handle);
    }
    if (status != VORN_OK) {
        ConnectionFailed(QStringLiteral("EtherNet/IP implicit I/O poll failed"), status);
        return;
    }
    if (lastImplicitData.elapsed() > ImplicitSilenceLimitMs(settings.rpiMs))
        ConnectionFailed(QStringLiteral("EtherNet/IP implicit I/O connection timed out (no data received; check "
                                        "the target's assembly instances and sizes)"),
                         VORN_ERR_TIMEOUT);
}

void EthernetIpScanner::OnImplicitData(vorn_ipv4, uint16_t, const uint8_t* data, uint16_t length, void* user)
{
    auto* self = static_cast<EthernetIpScanner*>(user);
    if (!self)
        return;
    self->lastImplicitData.start();
    self->ProcessAssembly(kInputAssembly, &self->inputImage, data, length);
}

void EthernetIpScanner::WriteToTag(QString tag, QString value)
{
    if (!blockingSession || !protocolData.IsConnected())
        return;
    if (settings.implicitMode)
        WriteImplicit(tag, value);
    else
        WriteExplicit(tag, value);
}

void EthernetIpScanner::WriteImplicit(const QString& tag, const QString& value)
{
    if (!EncodeTag(tag, value, &outputImage))
        return;
    vorn_status status = VORN_OK;
    {
        std::lock_guard lock(blockingSession->callMutex);
        status = vorn_scanner_implicit_write_ot(blockingSession->handle, implicitConnection,
                                                reinterpret_cast<const uint8_t*>(outputImage.constData()),
                                                static_cast<uint16_t>(outputImage.size()));
    }
    if (status != VORN_OK)
        ReportError(QStringLiteral("EtherNet/IP assembly write failed"), status);
}

void EthernetIpScanner::WriteExplicit(const QString& tag, const QString& value)
{
    // Checks the tag, its direction and the value before anything goes to the device.
    QByteArray scratch(settings.outputSize, '\0');
    if (!EncodeTag(tag, value, &scratch))
        return;
    const Target target = CurrentTarget();
    const ProtocolTag protocolTag = protocolData.tags.value(tag);
    Protocols::RunBlocking(
        blockingSession,
        [target, protocolTag, value](vorn_scanner*& handle) {
            return WriteOutputTag(handle, target, protocolTag, value);
        },
        [this](const WriteResult& result) {
            if (result.status != VORN_OK) {
                ReportError(result.message, result.status);
                return;
            }
            outputImage = result.image;
        });
}

EthernetIpScanner::ReadResult EthernetIpScanner::ReadAssembly(vorn_scanner* handle, const Target& target,
                                                              int instance, int size)
{
    if (!handle)
        return {VORN_ERR_NOT_OPEN, {}};
    const auto scope = Ports(target.settings);
    QByteArray buffer(size, '\0');
    auto length = static_cast<uint16_t>(size);
    const vorn_status status =
        vorn_scanner_read_assembly(handle, target.address, static_cast<uint16_t>(instance),
                                   reinterpret_cast<uint8_t*>(buffer.data()), &length,
                                   static_cast<uint32_t>(target.settings.timeoutMs));
    if (status == VORN_OK)
        buffer.truncate(length);
    return {status, buffer};
}

EthernetIpScanner::WriteResult EthernetIpScanner::WriteOutputTag(vorn_scanner* handle, const Target& target,
                                                                 const ProtocolTag& tag, const QString& value)
{
    const int size = target.settings.outputSize;
    ReadResult read = ReadAssembly(handle, target, target.settings.outputAssembly, size);
    if (read.status != VORN_OK)
        return {read.status, QStringLiteral("Failed to read EtherNet/IP output assembly before writing"), {}};
    if (read.data.size() != size)
        return {VORN_ERR_PROTOCOL,
                QStringLiteral("EtherNet/IP output assembly is %1 bytes but %2 are configured")
                    .arg(read.data.size())
                    .arg(size),
                {}};
    QString error;
    if (!EthernetIpValueCodec::Encode(tag, value, &read.data, &error))
        return {VORN_ERR_INVALID_ARGUMENT, QStringLiteral("Failed to encode EtherNet/IP tag: ") + error, {}};
    const auto scope = Ports(target.settings);
    const vorn_status status = vorn_scanner_write_assembly(
        handle, target.address, static_cast<uint16_t>(target.settings.outputAssembly),
        reinterpret_cast<const uint8_t*>(read.data.constData()), static_cast<uint16_t>(read.data.size()),
        static_cast<uint32_t>(target.settings.timeoutMs));
    if (status != VORN_OK)
        return {status, QStringLiteral("EtherNet/IP assembly write failed"), {}};
    return {VORN_OK, {}, read.data};
}

void EthernetIpScanner::ReleaseStack()
{
    connecting = false;
    pollInFlight = false;
    std::shared_ptr<Session> session = std::move(blockingSession);
    blockingSession.reset();
    const int connection = std::exchange(implicitConnection, -1);
    if (!session)
        return;
    session->SetOwner(nullptr);
    // Straight onto the queue, not behind the session's own jobs: the stack
    // object goes as soon as the job that holds it now has finished.
    const EthernetIpConfig::Settings released = settings;
    Protocols::EnqueueBlockingJob([session, connection, released] {
        std::lock_guard lock(session->callMutex);
        if (!session->handle)
            return;
        const auto scope = Ports(released);
        if (connection >= 0)
            vorn_scanner_implicit_close(session->handle, connection);
        vorn_scanner_destroy(session->handle);
        session->handle = nullptr;
    });
}

void EthernetIpScanner::ProcessCompletions()
{
    Protocols::ProcessCompletions(blockingSession);
}

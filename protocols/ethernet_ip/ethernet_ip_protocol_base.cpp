#include "ethernet_ip_protocol_base.h"

#include "ethernet_ip_platform.h"

#include <QtEndian>

namespace {

const QString kAssemblyKey = QStringLiteral("Assembly");

}  // namespace

EthernetIpProtocolBase::EthernetIpProtocolBase(const ProtocolData& data, QObject* parent)
    : ConnectionProtocolBase(data, parent), pollTimer(new QTimer(this))
{
    // Implicit I/O is served from this timer every few milliseconds: coarse timing would stretch the RPI.
    pollTimer->setTimerType(Qt::PreciseTimer);
    connect(pollTimer, &QTimer::timeout, this, &EthernetIpProtocolBase::Poll);
    NormalizeData(protocolData);
}

void EthernetIpProtocolBase::NormalizeData(ProtocolData& data)
{
    ConnectionProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/ethernet_ip.png");
}

vorn_ipv4 EthernetIpProtocolBase::ToVornAddress(std::uint32_t address)
{
    vorn_ipv4 result = 0;
    qToBigEndian(address, &result);
    return result;
}

bool EthernetIpProtocolBase::CanPublishToTag(const ProtocolTag& tag) const
{
    const QString assembly = tag.customData.value(kAssemblyKey).toString();
    return assembly == (protocolData.type == ProtocolType::EthernetIpScanner ? kOutputAssembly : kInputAssembly);
}

void EthernetIpProtocolBase::ReleaseConnection()
{
    Cleanup();
}

void EthernetIpProtocolBase::Cleanup()
{
    pollTimer->stop();
    ReleaseStack();
    inputImage.clear();
    outputImage.clear();
    resolvedTags.clear();
}

std::optional<EthernetIpConfig::Settings> EthernetIpProtocolBase::PrepareConnection()
{
    QString error;
    const std::optional<EthernetIpConfig::Settings> settings =
        EthernetIpConfig::Parse(protocolData.type, protocolData.customData, &error);
    if (!settings) {
        ConnectionProtocolBase::ReportError(QStringLiteral("Invalid EtherNet/IP configuration"), error,
                                            QStringLiteral("-1"));
        return std::nullopt;
    }
    const vorn_status status = EthernetIpPlatform::Initialize();
    if (status != VORN_OK) {
        ConnectionFailed(QStringLiteral("Failed to initialize the EtherNet/IP platform"), status);
        return std::nullopt;
    }
    inputImage = QByteArray(settings->inputSize, '\0');
    outputImage = QByteArray(settings->outputSize, '\0');
    resolvedTags.clear();
    lastShortLength = -1;
    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        const bool output = tag.customData.value(kAssemblyKey).toString() == kOutputAssembly;
        ResolvedTag resolved{tag.name, {}};
        QString message;
        if (EthernetIpValueCodec::ResolveLayout(tag, output ? settings->outputSize : settings->inputSize,
                                                &resolved.layout, &message))
            resolvedTags.append(resolved);
        else
            ConnectionProtocolBase::ReportError(QStringLiteral("EtherNet/IP tag ignored"), message, QString());
    }
    return settings;
}

void EthernetIpProtocolBase::ProcessAssembly(const QString& name, QByteArray* image, const quint8* data,
                                             quint16 length)
{
    if (!image || !data)
        return;
    const qsizetype count = std::min<qsizetype>(image->size(), length);
    std::copy(data, data + count, reinterpret_cast<quint8*>(image->data()));
    const QByteArray received = QByteArray::fromRawData(image->constData(), count);
    bool shortAssembly = false;
    for (const ResolvedTag& resolved : std::as_const(resolvedTags)) {
        if (resolved.layout.assembly != name)
            continue;
        const auto tag = protocolData.tags.find(resolved.name);
        if (tag == protocolData.tags.end())
            continue;
        QString value;
        if (EthernetIpValueCodec::DecodeLayout(resolved.layout, received, &value, nullptr))
            ReceivedData(value, *tag);
        else
            shortAssembly = true;
    }
    if (!shortAssembly) {
        lastShortLength = -1;
        return;
    }
    if (count != lastShortLength) {
        ConnectionProtocolBase::ReportError(
            QStringLiteral("EtherNet/IP assembly shorter than configured; tags beyond it were not updated"),
            QStringLiteral("%1 assembly: received %2 of %3 bytes").arg(name).arg(length).arg(image->size()),
            QString());
        lastShortLength = static_cast<int>(count);
    }
}

bool EthernetIpProtocolBase::EncodeTag(const QString& tagName, const QString& value, QByteArray* image)
{
    if (!protocolData.IsConnected())
        return false;
    const auto tag = protocolData.tags.constFind(tagName);
    if (tag == protocolData.tags.constEnd())
        return false;
    if (!CanPublishToTag(*tag)) {
        ConnectionProtocolBase::ReportError(QStringLiteral("EtherNet/IP tag is not writable in this direction"),
                                            tagName, QString());
        return false;
    }
    QString message;
    if (!EthernetIpValueCodec::Encode(*tag, value, image, &message)) {
        ConnectionProtocolBase::ReportError(QStringLiteral("Failed to encode EtherNet/IP tag"), message, QString());
        return false;
    }
    return true;
}

bool EthernetIpProtocolBase::HasOutputTags() const
{
    return std::any_of(resolvedTags.cbegin(), resolvedTags.cend(),
                       [](const ResolvedTag& resolved) { return resolved.layout.assembly == kOutputAssembly; });
}

void EthernetIpProtocolBase::MarkConnected(int pollIntervalMs)
{
    pollTimer->start(pollIntervalMs);
    ConnectionProtocolBase::MarkConnected();
}

void EthernetIpProtocolBase::ConnectionFailed(const QString& message, vorn_status status)
{
    ConnectionProtocolBase::ConnectionFailed(message, QString(), QString::number(status));
}

void EthernetIpProtocolBase::ReportError(const QString& message, vorn_status status)
{
    ConnectionProtocolBase::ReportError(message, QString(), QString::number(status));
}

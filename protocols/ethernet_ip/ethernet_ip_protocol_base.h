#pragma once

#include "connection_protocol_base.h"
#include "ethernet_ip_config.h"
#include "ethernet_ip_value_codec.h"

#include "vorn/platform.h"

#include <QByteArray>
#include <QList>
#include <QTimer>

#include <optional>

// The names of the two assembly images, as a tag's "Assembly" setting gives them.
inline const QString kInputAssembly = QStringLiteral("Input");
inline const QString kOutputAssembly = QStringLiteral("Output");

// What the EtherNet/IP scanner and adapter share: preparing a connection
// (settings, the stack's platform, the two assembly images, the tag layouts
// resolved once), turning a received assembly into tag values and a tag
// write into image bytes, reports carrying the stack's status as their code,
// and the poll timer. Everything runs on the protocol's thread.
class EthernetIpProtocolBase : public ConnectionProtocolBase {
    Q_OBJECT

public:
    struct ResolvedTag {
        QString name;
        EthernetIpValueCodec::TagLayout layout;
    };

    EthernetIpProtocolBase(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);

    // A parsed address (host order) as the stack's address, octets in network order.
    static vorn_ipv4 ToVornAddress(std::uint32_t address);

public slots:
    // One tick of the poll timer.
    virtual void Poll() = 0;

protected:
    // A scanner accepts writes only to its Output tags, an adapter only to its Input tags.
    bool CanPublishToTag(const ProtocolTag& tag) const override;
    void ReleaseConnection() override;
    // Stops and frees the driver's stack objects.
    virtual void ReleaseStack() = 0;

    // The validated settings of a new attempt, with images and layouts ready;
    // nothing (after reporting why) when the attempt cannot start.
    std::optional<EthernetIpConfig::Settings> PrepareConnection();
    // Stops the timer, releases the stack, clears images and layouts.
    void Cleanup();
    // Copies received bytes over the front of image and reports the values
    // of the tags of that assembly.
    void ProcessAssembly(const QString& name, QByteArray* image, const quint8* data, quint16 length);
    // Writes a value into image at the tag's place; false (logged when the
    // tag or value is at fault) when nothing was written.
    bool EncodeTag(const QString& tagName, const QString& value, QByteArray* image);
    bool HasOutputTags() const;

    void MarkConnected(int pollIntervalMs);
    void ConnectionFailed(const QString& message, vorn_status status);
    void ReportError(const QString& message, vorn_status status);

    QByteArray inputImage;
    QByteArray outputImage;
    QTimer* pollTimer = nullptr;
    QList<ResolvedTag> resolvedTags;
    int lastShortLength = -1;
};

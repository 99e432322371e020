// What the S7 Client and S7 Server share: type, icon and default settings, the preparation of a
// connection (settings validated, every tag resolved into its place in PLC memory), and the hand-over
// of decoded values to the framework. Runs on the protocol's thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "connection_protocol_base.h"
#include "s7_config.h"
#include "s7_value_codec.h"

class S7ProtocolBase : public ConnectionProtocolBase {
    Q_OBJECT

public:
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);

    struct ResolvedTag {
        QString name;
        S7ValueCodec::TagLayout layout;
    };

protected:
    S7ProtocolBase(ProtocolType type, const ProtocolData& data, QObject* parent);

    // The settings, or no value after reporting why; resolvedTags hold the tags that resolved.
    std::optional<S7Config::Settings> PrepareConnection();
    // Valid until the next PrepareConnection.
    const ResolvedTag* FindTag(const QString& name) const;
    // Decodes the tag from bytes whose first byte sits at base in its area, and hands the value on.
    bool PublishTag(const ResolvedTag& tag, const QByteArray& bytes, int base);
    // Stores a value without announcing it; returns the value it replaced.
    QString SetLastValue(const QString& name, const QString& value);

    // In tag-name order; read blocks and server memory refer to tags by index here.
    QList<ResolvedTag> resolvedTags;
    QHash<QString, int> tagIndex;
};

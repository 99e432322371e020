#pragma once

#include "protocol_data.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The working copy of one editing session over the tags, tag settings and
// links of the session's protocols. Every protocol is kept twice, as loaded
// and as edited, so a commit can say what was renamed, removed and changed.
// Plain data: no I/O, no signals; main thread only.
class TagsLinkModel {
public:
    struct ProtocolSnapshot {
        QString name;
        QString type;  // the type's display name
        QVariantMap customData;
        QStringList tags;  // unique, sorted
        QMap<QString, QVariantMap> tagConfigs;
        QMap<QString, ProtocolTagLink> forwardLinks;  // by link key
        QMap<QString, QString> renamedTags;           // original name -> current name
    };

    static QString buildKey(const QString& source_tag, const QString& destination_protocol,
                            const QString& destination_tag);
    static bool parseKey(const QString& key, QString& source_tag, QString& destination_protocol,
                         QString& destination_tag);

    void clear();
    void initialize(const QStringList& protocol_names);
    QStringList protocols() const { return protocolNames; }
    bool hasProtocol(const QString& name) const { return protocolNames.contains(name); }
    bool isLoaded(const QString& name) const { return loadedProtocols.contains(name); }
    void setLoadedProtocolData(const QString& name, const ProtocolSnapshot& snapshot);

    QStringList tagsForProtocol(const QString& protocol) const;
    bool hasTag(const QString& protocol, const QString& tag) const;
    QString protocolType(const QString& protocol) const;
    QVariantMap protocolCustomData(const QString& protocol) const;
    QVariantMap tagConfig(const QString& protocol, const QString& tag) const;
    QString MqttDashboardEnabledProtocol() const;
    bool hasForwardLink(const QString& source_protocol, const QString& source_tag, const QString& destination_protocol,
                        const QString& destination_tag) const;
    ProtocolTagLink forwardLink(const QString& source_protocol, const QString& source_tag,
                                const QString& destination_protocol, const QString& destination_tag) const;
    QMap<QString, QList<ProtocolTagLink>> forwardLinksBySourceTag(const QString& protocol) const;
    QVariantList buildCommitPayload() const;

    // Edits: false means refused, and a refused edit changes nothing.
    bool SetProtocolCustomValue(const QString& protocol, const QString& key, const QVariant& value);
    bool addTag(const QString& protocol, const QString& tag);
    bool upsertTag(const QString& protocol, const QString& original_tag, const QString& tag_name,
                   const QVariantMap& custom_data, QString& error);
    bool removeTag(const QString& protocol, const QString& tag);
    bool setLink(const QString& source_protocol, const QString& source_tag, const QString& destination_protocol,
                 const QString& destination_tag, bool linked);
    bool setBidirectional(const QString& source_protocol, const QString& source_tag,
                          const QString& destination_protocol, const QString& destination_tag, bool bidirectional);
    bool setForwardLinkScriptConfig(const QString& source_protocol, const QString& source_tag,
                                    const QString& destination_protocol, const QString& destination_tag,
                                    const QVariantMap& script_config);
    void removeIncomingLinksTo(const QString& protocol, const QString& tag);

private:
    const ProtocolSnapshot* Working(const QString& protocol) const;
    bool LinkEndsExist(const QString& source_protocol, const QString& source_tag,
                       const QString& destination_protocol, const QString& destination_tag) const;
    void RenameTag(ProtocolSnapshot& snapshot, const QString& from, const QString& to);
    static QVariantMap BuildPayloadElement(const ProtocolSnapshot& original, const ProtocolSnapshot& working);

    QStringList protocolNames;
    QSet<QString> loadedProtocols;
    QMap<QString, ProtocolSnapshot> originalSnapshots;
    QMap<QString, ProtocolSnapshot> workingSnapshots;
};

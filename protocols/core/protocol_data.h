#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstdint>

// Connection state of a protocol as stored in its data. Every test of the
// state asks whether it is exactly Connected.
enum class ProtocolStatus : std::uint8_t {
    NotConnected = 0,
    Connected = 1,
    Failed = 2,
};

// Number of a protocol's driver; the display names live in the type registry.
enum class ProtocolType : std::uint8_t {
    Unknown = 0,
    ModbusTcpServer = 1,
    ModbusTcpClient = 2,
    ModbusRtuClient = 3,
    ModbusRtuServer = 4,
    Mqtt = 5,
    MqttBroker = 6,
    SocketTcpIp = 7,
    Serial = 8,
    OpcUaClient = 9,
    RestApiClient = 10,
    SqlDatabase = 11,
    OpcUaServer = 12,
    EthernetIpScanner = 13,
    EthernetIpAdapter = 14,
    S7Client = 15,
    S7Server = 16,
};

// One link from a tag to a tag of another protocol.
struct ProtocolTagLink {
    QString linkName;  // "destination protocol::destination tag"
    QString destinationProtocol;
    QString destinationTag;
    QMap<QString, QVariant> scriptConfig;

    static QString MakeLinkName(const QString& protocol, const QString& tag)
    {
        return QStringLiteral("%1::%2").arg(protocol, tag);
    }
};

// One tag: its settings, its last value and the links that leave it.
struct ProtocolTag {
    QMap<QString, ProtocolTagLink> links;
    QString value;
    QDateTime timestamp;
    QString name;
    bool hasScript = false;
    QMap<QString, QVariant> customData;
};

// One protocol instance's description. A plain value: copies are cheap and
// independent, so snapshots travel between threads freely.
struct ProtocolData {
    QMap<QString, ProtocolTag> tags;
    QString name;
    QString icon;
    ProtocolStatus connected = ProtocolStatus::NotConnected;
    ProtocolType type = ProtocolType::Unknown;
    bool changed = false;
    QMap<QString, QVariant> customData;

    bool IsConnected() const { return connected == ProtocolStatus::Connected; }
    void SetConnected(bool on) { connected = on ? ProtocolStatus::Connected : ProtocolStatus::NotConnected; }

    // Links of an existing tag. For a name without a tag the result is a
    // scratch map that belongs to no tag; no tag is added.
    QMap<QString, ProtocolTagLink>& GetTagLinkMap(const QString& tag_name);
    bool AddNewTagLinkToLinkList(QString tag_name, ProtocolTagLink link);
    bool CheckIfProtocolLinkAlreadyExistsOnTag(const QString& tag_name, const ProtocolTagLink& link) const;
    bool RemoveTagLinkFromLinkList(QString tag_name, ProtocolTagLink link);
    bool ReplaceTagLineData(const QString& tag_name, const ProtocolTagLink& old_link, const ProtocolTagLink& new_link);
    QList<QString> GetNameListOfTags() const;
    bool CheckTagNameExistInTagsList(const QString& tag_name) const;
    bool RemoveTagFromListByName(QString tag_name);
    ProtocolTag GetTagByName(QString tag_name) const;
    void AddNewTag(const ProtocolTag& tag);
    void SetCustomProtocolData(const QString& key, const QVariant& value);
    void SetMissingCustomProtocolData(const QMap<QString, QVariant>& defaults);
};

Q_DECLARE_METATYPE(ProtocolData)

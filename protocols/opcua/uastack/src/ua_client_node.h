// One node of the server a Client is connected to: reads and writes its attributes and monitors them.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include "ua_services.h"

namespace ua {

class Client;

class ClientNode : public QObject {
    Q_OBJECT
public:
    ClientNode(Client *client, const NodeId &id);
    ~ClientNode() override;

    NodeId nodeId() const { return m_id; }

    // Reads the attributes; answers with attributeRead. The DataType attribute reads as the built-in
    // type's name ("Int32") when it is one, else as the data type's node id text.
    bool readAttributes(const QList<AttributeId> &attributes);
    QVariant attribute(AttributeId attribute) const { return m_values.value(static_cast<uint32_t>(attribute)); }
    StatusCode attributeError(AttributeId attribute) const
    {
        return m_errors.value(static_cast<uint32_t>(attribute), Status::Good);
    }
    // Writes the Value attribute as the given built-in type; answers with attributeWritten.
    bool writeValueAttribute(const QVariant &value, BuiltinType type);
    // Monitors the attribute on the client's shared subscription; changes come as attributeUpdated.
    bool enableMonitoring(AttributeId attribute, double publishing_interval_ms);
    void disableMonitoring();

    // Used by Client.
    void deliverUpdate(uint32_t attribute, const DataValue &value);
    void deliverMonitoringStatus(uint32_t attribute, StatusCode status);

signals:
    void attributeRead(const QList<ua::AttributeId> &attributes);
    void attributeUpdated(ua::AttributeId attribute, const QVariant &value);
    void attributeWritten(ua::AttributeId attribute, ua::StatusCode status);
    void enableMonitoringFinished(ua::AttributeId attribute, ua::StatusCode status);

private:
    QPointer<Client> m_client;
    NodeId m_id;
    QHash<uint32_t, QVariant> m_values;
    QHash<uint32_t, StatusCode> m_errors;
};

}  // namespace ua

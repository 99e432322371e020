#pragma once

#include "protocol_data.h"

#include <QJsonDocument>
#include <QList>

// The description of an MQTT protocol's dashboard that the account service's
// generator turns into a QML page: the broker the page connects to, one value
// card and one trend per tag marked for the dashboard. Stateless; reads only
// the data it is given (the caller checks the type and the enabled flag).
class MqttDashboardJsonBuilder {
public:
    QJsonDocument Build(const ProtocolData& data) const;

private:
    static QList<ProtocolTag> CollectDashboardTags(const ProtocolData& data);
    static QString DashboardTagTopic(const ProtocolTag& tag);
};

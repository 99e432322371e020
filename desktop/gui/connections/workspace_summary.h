#pragma once

#include "protocol_data.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>

// The read-only picture the workspace pages draw: every protocol as a
// connection with its endpoint and tags, every link as a directed mapping,
// the two directions of a two-way link paired under one number.
class WorkspaceSummary {
public:
    static QVariantMap Build(const QMap<QString, ProtocolData>& protocols,
                             const std::function<QString(ProtocolType)>& typeName);
    static QString DescribeEndpoint(const QMap<QString, QVariant>& customData);
    static QString DescribeTagAddress(const QString& tagName, const QMap<QString, QVariant>& customData);
};

#pragma once

// What the view model tests attached to the real service share: the
// configuration entries they write, free ports for their peers, and the
// links a tag holds in a protocol map the service gave.
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTcpServer>

inline QJsonObject Tag(const QString& name, const QJsonObject& settings = {}, const QJsonArray& links = {})
{
    return {{"Name", name}, {"CustomData", settings}, {"Links", links}};
}

inline int FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// "Protocol.tag" of each link of protocol's tag.
inline QStringList LinksOf(const QJsonObject& protocols, const QString& protocol, const QString& tag)
{
    QStringList links;
    for (const QJsonValue& entry : protocols.value(protocol).toObject().value("Tags").toArray()) {
        if (entry["Name"].toString() != tag)
            continue;
        for (const QJsonValue& link : entry["Links"].toArray())
            links << link["DestinationProtocol"].toString() + "." + link["DestinationTag"].toString();
    }
    return links;
}

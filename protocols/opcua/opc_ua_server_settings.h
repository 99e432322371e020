// The settings of an "OPC UA Server" protocol as its start-up reads them: where to listen, the URL the
// server announces, its own namespace and the period of the server's loop.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace OpcUaServerSettings {

struct Settings {
    QString bindHost;  // empty listens on every interface; an IPv6 address without brackets
    quint16 port = 4840;
    QString serverUrl;  // "opc.tcp://<host>:<port>", IPv6 hosts in brackets
    QString namespaceUri;
    int iterateIntervalMs = 25;
};

// The defaults a new protocol gets for every missing key.
QMap<QString, QVariant> Defaults();

// Missing keys read as their defaults; numbers are clamped into their ranges.
Settings Read(const QMap<QString, QVariant>& custom);

// The name the server and its root object carry: the protocol's name, or a fixed one when that is blank.
QString ApplicationName(const QString& protocol_name);

}  // namespace OpcUaServerSettings

// A server laid out the way the gateway's server driver lays out its tags: one namespace, one object
// under Objects, one String variable per tag served from a context by data-source callbacks. Tests, the
// probe program and the benchmark share it.
#pragma once

#include <QList>
#include <QString>
#include <map>
#include <memory>

#include "ua_server.h"

namespace uastack_test {

struct TagContext {
    QString name;
    QString value;
};

class TagServer {
public:
    explicit TagServer(const QString &namespace_uri = QStringLiteral("urn:korvane:test"),
                       ua::ServerConfig config = loopbackConfig());

    static ua::ServerConfig loopbackConfig();

    ua::Server &server() { return m_server; }
    uint16_t namespaceIndex() const { return m_namespace; }
    ua::NodeId rootId() const { return ua::NodeId::string(m_namespace, QStringLiteral("Korvane/Test")); }
    ua::NodeId tagId(const QString &name) const { return ua::NodeId::string(m_namespace, name); }
    QString url() const { return m_server.serverUrl(); }

    ua::StatusCode addTag(const QString &name, const QString &value);
    // A library write of the tag's value: the write callback runs inside and records it like a client's.
    ua::StatusCode setTag(const QString &name, const QString &value);
    QString tag(const QString &name) const;
    // Every value clients (or setTag) wrote, in order, as "name=value".
    const QList<QString> &writes() const { return m_writes; }

private:
    ua::Server m_server;
    uint16_t m_namespace = 0;
    std::map<QString, std::unique_ptr<TagContext>> m_tags;
    QList<QString> m_writes;
};

}  // namespace uastack_test

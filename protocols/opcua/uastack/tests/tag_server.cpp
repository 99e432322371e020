#include "tag_server.h"

namespace uastack_test {

using namespace ua;

TagServer::TagServer(const QString &namespace_uri, ServerConfig config) : m_server(std::move(config))
{
    m_namespace = m_server.addNamespace(namespace_uri);
    m_server.addObjectNode(rootId(), NodeId(0, Id::ObjectsFolder), NodeId(0, Id::Organizes),
                           {m_namespace, "Test"}, {"en-US", "Test"});
}

ServerConfig TagServer::loopbackConfig()
{
    ServerConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 0;
    config.applicationName = QStringLiteral("Korvane Test Server");
    return config;
}

StatusCode TagServer::addTag(const QString &name, const QString &value)
{
    auto context = std::make_unique<TagContext>(TagContext{name, value});
    VariableAttributes attributes;
    attributes.displayName = {"en-US", name.toUtf8()};
    attributes.dataType = NodeId(0, Id::String);
    attributes.accessLevel = k_access_current_read | k_access_current_write;
    DataSource source;
    source.read = [](void *ctx, DataValue *out) {
        out->value = Variant::fromString(static_cast<TagContext *>(ctx)->value);
        out->status = Status::Good;
        return Status::Good;
    };
    source.write = [this](void *ctx, const DataValue &value) {
        auto *tag = static_cast<TagContext *>(ctx);
        const Variant &v = *value.value;
        tag->value = v.type == BuiltinType::String && !v.array ? QString::fromUtf8(v.values.value(0).toByteArray())
                                                               : QString();
        m_writes.append(tag->name + QLatin1Char('=') + tag->value);
        return Status::Good;
    };
    const StatusCode status = m_server.addDataSourceVariableNode(
        tagId(name), rootId(), NodeId(0, Id::HasComponent), {m_namespace, name.toUtf8()},
        NodeId(0, Id::BaseDataVariableType), attributes, source, context.get());
    if (status == Status::Good)
        m_tags[name] = std::move(context);
    return status;
}

StatusCode TagServer::setTag(const QString &name, const QString &value)
{
    return m_server.writeValue(tagId(name), Variant::fromString(value));
}

QString TagServer::tag(const QString &name) const
{
    const auto it = m_tags.find(name);
    return it == m_tags.end() ? QString() : it->second->value;
}

}  // namespace uastack_test

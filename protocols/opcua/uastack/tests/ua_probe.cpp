// ua_probe: a small program around the library for trying it by hand and for tests that need it in
// another process (the capture test). Not installed.
//   ua_probe serve [--host H] [--port P] [--namespace URI] NAME=VALUE...
//       String variables under one object; prints {"listening":url}, then one JSON line per write.
//   ua_probe client [--policy NAME --mode MODE --cert FILE --key FILE --trust DIR --uri URI]
//                   [--user U --password P] URL COMMAND...   with COMMAND one of
//       endpoints | read NODE | write NODE TYPE VALUE | browse NODE | subscribe NODE MILLISECONDS
//       prints one JSON line per command; exits 1 when one fails. Without --policy the first endpoint is
//       used, else the one of that policy short name and mode ("Sign" or "SignAndEncrypt").
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "tag_server.h"
#include "ua_client.h"
#include "ua_client_node.h"
#include "wait_until.h"

using namespace ua;
using namespace uastack_test;

namespace {

volatile std::sig_atomic_t g_stop = 0;

void print(const QJsonObject &object)
{
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: ua_probe serve [--host H] [--port P] [--namespace URI] NAME=VALUE...\n"
                         "       ua_probe client [--policy NAME --mode MODE --cert FILE --key FILE --trust DIR "
                         "--uri URI] [--user U --password P]\n"
                         "                       URL endpoints|read NODE|write NODE TYPE VALUE|browse NODE|"
                         "subscribe NODE MS...\n");
    return 2;
}

int serve(const QStringList &args)
{
    ServerConfig config = TagServer::loopbackConfig();
    config.host.clear();
    config.port = 4840;
    QString namespace_uri = QStringLiteral("urn:korvane:probe");
    QStringList tags;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == "--host" && i + 1 < args.size())
            config.host = args[++i];
        else if (args[i] == "--port" && i + 1 < args.size())
            config.port = static_cast<uint16_t>(args[++i].toUInt());
        else if (args[i] == "--namespace" && i + 1 < args.size())
            namespace_uri = args[++i];
        else if (args[i].contains('='))
            tags.append(args[i]);
        else
            return usage();
    }
    TagServer server(namespace_uri, config);
    for (const QString &tag : tags)
        server.addTag(tag.section('=', 0, 0), tag.section('=', 1));
    const StatusCode status = server.server().startup();
    if (isBad(status)) {
        print({{"error", statusName(status)}});
        return 1;
    }
    print({{"listening", server.url()}});
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    qsizetype reported = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        server.server().iterate();
        for (; reported < server.writes().size(); ++reported) {
            const QString &write = server.writes()[reported];
            print({{"write", QJsonObject{{"tag", write.section('=', 0, 0)}, {"value", write.section('=', 1)}}}});
        }
        if (g_stop)
            QCoreApplication::quit();
    });
    timer.start(10);
    return QCoreApplication::exec();
}

QJsonValue json(const QVariant &value)
{
    return QJsonValue::fromVariant(value);
}

struct ClientOptions {
    QString policy;
    QString applicationUri;
    int mode = SecurityModeNone;
    Client::Pki pki;
    Client::Authentication authentication;
};

// Takes the leading options off args; false on an unknown one.
bool takeClientOptions(QStringList &args, ClientOptions *options)
{
    while (!args.isEmpty() && args.first().startsWith("--")) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return false;
        const QString value = args.takeFirst();
        if (option == "--policy")
            options->policy = value;
        else if (option == "--mode")
            options->mode = value == "Sign" ? SecurityModeSign : SecurityModeSignAndEncrypt;
        else if (option == "--cert")
            options->pki.certificateFile = value;
        else if (option == "--key")
            options->pki.privateKeyFile = value;
        else if (option == "--uri")
            options->applicationUri = value;
        else if (option == "--trust")
            options->pki.trustListDir = value;
        else if (option == "--user")
            options->authentication = {Client::Authentication::Kind::UserName, value, options->authentication.password};
        else if (option == "--password")
            options->authentication.password = value;
        else
            return false;
    }
    return true;
}

std::optional<EndpointDescription> chooseEndpoint(const QList<EndpointDescription> &endpoints,
                                                  const ClientOptions &options)
{
    for (const EndpointDescription &e : endpoints)
        if (options.policy.isEmpty() ||
            (e.securityPolicyUri.endsWith("#" + options.policy.toUtf8()) && e.securityMode == options.mode))
            return e;
    return std::nullopt;
}

int client(const QString &url, QStringList commands, const ClientOptions &options)
{
    Client client;
    client.setPkiConfiguration(options.pki);
    client.setAuthentication(options.authentication);
    if (!options.applicationUri.isEmpty())
        client.setApplicationUri(options.applicationUri);
    QList<EndpointDescription> endpoints;
    std::optional<StatusCode> status;
    QObject::connect(&client, &Client::endpointsRequestFinished,
                     [&](const QList<EndpointDescription> &list, StatusCode s, const QString &) {
                         endpoints = list;
                         status = s;
                     });
    client.requestEndpoints(url);
    if (!waitUntil([&] { return status.has_value(); }, 15000) || isBad(*status) || endpoints.isEmpty()) {
        print({{"error", statusName(status.value_or(Status::BadTimeout))}});
        return 1;
    }
    const std::optional<EndpointDescription> endpoint = chooseEndpoint(endpoints, options);
    if (!endpoint) {
        print({{"error", "no such endpoint"}});
        return 1;
    }
    std::optional<StatusCode> refused;
    QObject::connect(&client, &Client::connectError, [&](StatusCode s) { refused = s; });
    client.connectToEndpoint(*endpoint);
    if (!waitUntil([&] { return client.state() != Client::State::Connecting; }, 15000) ||
        client.state() != Client::State::Connected) {
        print({{"error", "connect failed"}, {"status", statusName(refused.value_or(Status::BadTimeout))}});
        return 1;
    }
    bool ok = true;
    while (!commands.isEmpty()) {
        const QString command = commands.takeFirst();
        if (command == "endpoints") {
            QJsonArray list;
            for (const EndpointDescription &e : std::as_const(endpoints))
                list.append(QJsonObject{{"url", QString::fromUtf8(e.endpointUrl)},
                                        {"policy", QString::fromUtf8(e.securityPolicyUri)},
                                        {"mode", e.securityMode}});
            print({{"endpoints", list}});
            continue;
        }
        if (commands.isEmpty())
            return usage();
        std::unique_ptr<ClientNode> node(client.node(commands.takeFirst()));
        if (!node) {
            print({{"error", "not a node id"}});
            return 1;
        }
        if (command == "read") {
            bool done = false;
            QObject::connect(node.get(), &ClientNode::attributeRead, [&] { done = true; });
            node->readAttributes({AttributeId::Value, AttributeId::DataType});
            ok = waitUntil([&] { return done; }, 10000) && ok;
            print({{"read", node->nodeId().toString()},
                   {"value", json(node->attribute(AttributeId::Value))},
                   {"type", json(node->attribute(AttributeId::DataType))},
                   {"status", statusName(node->attributeError(AttributeId::Value))}});
        } else if (command == "write" && commands.size() >= 2) {
            const BuiltinType type = builtinTypeFromName(commands.takeFirst()).value_or(BuiltinType::Null);
            const QString value = commands.takeFirst();
            std::optional<StatusCode> result;
            QObject::connect(node.get(), &ClientNode::attributeWritten,
                             [&](AttributeId, StatusCode s) { result = s; });
            if (!node->writeValueAttribute(value, type))
                result = Status::BadTypeMismatch;
            waitUntil([&] { return result.has_value(); }, 10000);
            ok = ok && result == Status::Good;
            print({{"write", node->nodeId().toString()}, {"status", statusName(result.value_or(Status::BadTimeout))}});
        } else if (command == "browse") {
            BrowseRequest request;
            BrowseDescription description;
            description.nodeId = node->nodeId();
            request.nodesToBrowse = {description};
            std::optional<BrowseResponse> response;
            client.call<BrowseRequest, BrowseResponse>(
                request, [&](StatusCode, const BrowseResponse &r) { response = r; });
            waitUntil([&] { return response.has_value(); }, 10000);
            QJsonArray names;
            for (const BrowseResult &result : response.value_or(BrowseResponse{}).results)
                for (const ReferenceDescription &r : result.references)
                    names.append(QStringLiteral("%1 %2").arg(r.nodeId.id.toString(),
                                                             QString::fromUtf8(r.browseName.name)));
            ok = ok && response.has_value();
            print({{"browse", node->nodeId().toString()}, {"references", names}});
        } else if (command == "subscribe" && !commands.isEmpty()) {
            const int ms = commands.takeFirst().toInt();
            QObject::connect(node.get(), &ClientNode::attributeUpdated, [&](AttributeId, const QVariant &v) {
                print({{"update", node->nodeId().toString()}, {"value", json(v)}});
            });
            node->enableMonitoring(AttributeId::Value, 100);
            QElapsedTimer clock;
            clock.start();
            waitUntil([&] { return clock.elapsed() > ms; }, ms + 1000);
        } else {
            return usage();
        }
    }
    bool closed = false;
    QObject::connect(&client, &Client::disconnected, [&] { closed = true; });
    client.disconnectFromEndpoint();
    waitUntil([&] { return closed; }, 5000);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString mode = args.takeFirst();
    if (mode == "serve")
        return serve(args);
    ClientOptions options;
    if (mode == "client" && takeClientOptions(args, &options) && !args.isEmpty()) {
        const QString url = args.takeFirst();
        return client(url, args, options);
    }
    return usage();
}

// kv_remote_mirror: attaches an ipc::RemoteRuntime to a service and prints one
// JSON line per change it sees; applies JSON commands read from standard
// input (test tooling, not installed).
//
//   kv_remote_mirror <endpoint>
//   in:  {"command":"upsert","name":N,"protocol":{...}}  {"command":"connect","name":N}
//        {"command":"remove","name":N}  {"command":"import","path":P}
//   out: {"event":"attached"} {"event":"protocolsReloaded","protocols":[{"name","status","settings"}]}
//        {"event":"status","name","status"} {"event":"message","title","text"}
//        {"event":"connectionLost"} {"event":"connectionRestored"}
//        {"event":"service","name"} (every event of a second, plain subscriber)
//   Every line carries "ms", the time since start.
#include "protocol_manager.h"
#include "remote_runtime.h"
#include "service_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

QElapsedTimer sinceStart;

void Print(QJsonObject line)
{
    line.insert(QStringLiteral("ms"), static_cast<double>(sinceStart.elapsed()));
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QJsonArray ProtocolList(ProtocolManager& manager)
{
    QJsonArray list;
    for (const auto& instance : manager.Instances()) {
        const ProtocolData data = instance->GetProperties().result();
        list.append(QJsonObject{{"name", data.name},
                                {"status", static_cast<int>(data.connected)},
                                {"settings", QJsonObject::fromVariantMap(data.customData)}});
    }
    return list;
}

void Upsert(ProtocolManager& manager, const QString& name, const QJsonObject& entry)
{
    ProtocolData data;
    if (const auto error = ProtocolManager::ParseProtocolJson(name, entry, data, {})) {
        Print({{"event", "invalid"}, {"error", *error}});
        return;
    }
    if (manager.NameExists(name))
        manager.SetProtocolData(name, data, false);
    else
        manager.CreateNewProtocolInstance(name, data.type, data);
    Print({{"event", "upserted"}, {"name", name}, {"present", manager.NameExists(name)}});
}

void Apply(ipc::RemoteRuntime& runtime, const QJsonObject& command)
{
    ProtocolManager& manager = *runtime.Protocols();
    const QString kind = command.value("command").toString();
    const QString name = command.value("name").toString();
    if (kind == QLatin1String("upsert")) {
        Upsert(manager, name, command.value("protocol").toObject());
    } else if (kind == QLatin1String("connect")) {
        if (const auto instance = manager.Instances().value(name))
            instance->Connect();
    } else if (kind == QLatin1String("remove")) {
        runtime.RemoveProtocol(name);
    } else if (kind == QLatin1String("import")) {
        const QVariantMap imported = runtime.ImportConfigFromPath(command.value("path").toString());
        Print({{"event", "imported"}, {"names", QJsonArray::fromStringList(imported.keys())}});
    }
    Print({{"event", "done"}, {"command", kind}});
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    sinceStart.start();
    if (argc != 2) {
        std::fputs("usage: kv_remote_mirror <endpoint>\n", stderr);
        return 2;
    }
    const QString endpoint = QString::fromLocal8Bit(argv[1]);

    ipc::RemoteRuntime runtime;
    ProtocolManager& manager = *runtime.Protocols();
    QObject::connect(&runtime, &runtime::RuntimeFacade::protocolsReloaded, [&] {
        Print({{"event", "protocolsReloaded"}, {"protocols", ProtocolList(manager)}});
    });
    QObject::connect(&runtime, &runtime::RuntimeFacade::connectionLost, [] { Print({{"event", "connectionLost"}}); });
    QObject::connect(&runtime, &runtime::RuntimeFacade::connectionRestored,
                     [] { Print({{"event", "connectionRestored"}}); });
    QObject::connect(&manager, &ProtocolManager::ProtocolStatusChanged,
                     [](const QString& name, const QString& status) {
                         Print({{"event", "status"}, {"name", name}, {"status", status}});
                     });
    QObject::connect(&manager, &ProtocolManager::ShowMessageToUser, [](const QString& title, const QString& text) {
        Print({{"event", "message"}, {"title", title}, {"text", text}});
    });

    QString error;
    if (!runtime.Attach(endpoint, &error, 10000)) {
        Print({{"event", "attachFailed"}, {"code", runtime.LastErrorCode()}, {"error", error}});
        return 1;
    }
    Print({{"event", "attached"}});

    // A plain subscriber beside the runtime, so tests can time the runtime's
    // reactions against the service's own events.
    ipc::ServiceClient watcher;
    if (watcher.Connect(endpoint, 3000, nullptr) && watcher.Call("events.subscribe").ok) {
        QObject::connect(&watcher, &ipc::ServiceClient::eventReceived,
                         [](const QString& name) { Print({{"event", "service"}, {"name", name}}); });
    }

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (!line.trimmed().isEmpty())
                Apply(runtime, QJsonDocument::fromJson(line).object());
        }
    });
    return QCoreApplication::exec();
}

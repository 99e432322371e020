// kv_ipc_server: a service end over a real runtime controller, with every
// driver of the build and the fake device, so tests drive it as separate
// client processes.
//
//   kv_ipc_server --endpoint PATH --state-root DIR [--config FILE] [--sign-in-timeout-ms N]
//
// The configuration lives under DIR/config (access.json is read from there),
// logs under DIR/state/logs. --config applies a protocol map at start. Prints
// {"event":"listening"} once clients may connect, or {"event":"error"} and
// ends with status 1. Ends on service.stop, SIGTERM or SIGINT.
#include "authorization_policy.h"
#include "log_manager.h"
#include "log_paths.h"
#include "runtime_controller.h"
#include "service_paths.h"
#include "service_server.h"
#include "termination_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>

#include <cstdio>
#include <unistd.h>

namespace {

void Print(const QJsonObject& line)
{
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

int Fail(const QString& message)
{
    Print({{"event", "error"}, {"message", message}});
    LogManager::Instance()->flushAndStop();
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption endpointOption("endpoint", "Socket path.", "PATH");
    const QCommandLineOption rootOption("state-root", "Directory of configuration, state and logs.", "DIR");
    const QCommandLineOption configOption("config", "Protocol map applied at start.", "FILE");
    const QCommandLineOption signInOption("sign-in-timeout-ms", "Time a sign-in may take.", "N");
    parser.addOptions({endpointOption, rootOption, configOption, signInOption});
    parser.process(app);
    if (!parser.isSet(endpointOption) || !parser.isSet(rootOption))
        return Fail("--endpoint and --state-root are required");

    const runtime::ServicePaths paths = runtime::ServicePaths::UnderRoot(parser.value(rootOption));
    QDir().mkpath(paths.configDirectory);
    QDir().mkpath(paths.stateDirectory);
    LogPaths::SetRoot(QDir(paths.stateDirectory).filePath("logs"));

    AuthHandlerOptions options;
    options.settings = std::make_unique<QSettings>(QDir(paths.stateDirectory).filePath("session.ini"),
                                                   QSettings::IniFormat);
    runtime::RuntimeController controller(std::move(options));
    controller.AttachConfigurationStore(paths);
    const auto loaded = controller.LoadMachineConfiguration();
    if (!loaded.ok)
        return Fail(loaded.message);
    if (parser.isSet(configOption)) {
        QFile file(parser.value(configOption));
        if (!file.open(QIODevice::ReadOnly))
            return Fail(file.errorString());
        const ReplaceResult applied = controller.ApplyConfiguration(QJsonDocument::fromJson(file.readAll()).object());
        if (applied.outcome == ReplaceResult::Rejected || applied.outcome == ReplaceResult::NotPersisted)
            return Fail(applied.message);
    }

    // As the service host does: root and this process's user administer.
    ipc::AuthorizationPolicy base;
    base.administratorUids = {0, static_cast<quint32>(::geteuid())};
    QString error;
    auto policy = ipc::LoadAuthorizationPolicy(QDir(paths.configDirectory).filePath("access.json"), base, &error);
    if (!policy)
        return Fail(error);

    int status = 0;
    {
        ipc::ServiceServer server(controller, std::move(*policy));
        if (parser.isSet(signInOption))
            server.SetSignInTimeoutMs(parser.value(signInOption).toInt());
        runtime::TerminationSignals termination;
        termination.Install();
        QObject::connect(&termination, &runtime::TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);
        QObject::connect(&server, &ipc::ServiceServer::stopRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        if (!server.Listen(parser.value(endpointOption), &error))
            return Fail(error);
        Print({{"event", "listening"}, {"endpoint", server.ServerName()}});
        status = app.exec();
        server.Close();
    }
    controller.Shutdown({});
    LogManager::Instance()->flushAndStop();
    return status;
}

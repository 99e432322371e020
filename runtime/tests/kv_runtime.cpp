// kv_runtime: the service's runtime wiring in small, for end-to-end tests.
//
//   kv_runtime --state-root DIR --form-configs DIR [--auth-ca PEM]
//
// Takes the runtime lock, opens the machine credential store and session.ini,
// attaches both stores to a runtime controller, loads the configuration and
// connects its protocols and installs the termination signals. Standard input takes one JSON command per
// line ({"command": "upsert" | "remove" | "connect" | "list" | "get" | "apply"
// | "import" | "health" | "signin" | "restore" | "shutdown", ...}); lines
// that arrive together run in one turn of the event loop. Answers and events
// are JSON lines on standard output. SIGTERM, SIGINT, the end of the input and
// "shutdown" run the shutdown, print its report and exit 0.
#include "log_manager.h"
#include "log_paths.h"
#include "machine_credential_store.h"
#include "runtime_commands.h"
#include "runtime_controller.h"
#include "runtime_lock.h"
#include "service_paths.h"
#include "termination_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSocketNotifier>
#include <QSslCertificate>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

int Fail(const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

// session.ini, created owner-only before the settings write to it.
std::unique_ptr<QSettings> OpenSessionSettings(const QString& stateDirectory)
{
    const QString path = QDir(stateDirectory).filePath("session.ini");
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption rootOption("state-root", "Root of the configuration and state.", "DIR");
    const QCommandLineOption formsOption("form-configs", "Directory of the protocol form schemas.", "DIR");
    const QCommandLineOption caOption("auth-ca", "CA certificates (PEM) of the account service.", "PEM");
    parser.addOptions({rootOption, formsOption, caOption});
    parser.process(app);
    if (!parser.isSet(rootOption) || !parser.isSet(formsOption))
        return Fail("--state-root and --form-configs are required");

    const runtime::ServicePaths paths = runtime::ServicePaths::UnderRoot(parser.value(rootOption));
    LogPaths::SetRoot(QDir(paths.stateDirectory).filePath("logs"));
    if (!QDir().mkpath(paths.configDirectory) || !QDir().mkpath(paths.stateDirectory))
        return Fail("cannot create the configuration and state directories");

    runtime::RuntimeLock lock(paths.LockDirectory());
    if (!lock.TryAcquire())
        return Fail(QStringLiteral("%1 (lock directory: %2)").arg(lock.FailureDescription(), paths.LockDirectory()));

    runtime::SecretFieldCatalog catalog = runtime::SecretFieldCatalog::FromFormConfigDirectory(parser.value(formsOption));
    if (catalog.keys.isEmpty())
        return Fail(QStringLiteral("no protocol form schemas found in '%1'").arg(parser.value(formsOption)));
    catalog.keys.insert("AiReportEmailPassword");

    QString error;
    std::shared_ptr<CredentialStore> credentials = runtime::CreateMachineCredentialStore(paths.stateDirectory, &error);
    if (!credentials)
        return Fail(QStringLiteral("cannot open the credential store: %1").arg(error));

    AuthHandlerOptions options;
    options.settings = OpenSessionSettings(paths.stateDirectory);
    options.credentialStore = credentials;
    if (parser.isSet(caOption)) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(parser.value(caOption));
        options.caCertificates = [authorities] { return authorities; };
    }
    runtime::RuntimeController controller(std::move(options));
    controller.AttachConfigurationStore(paths);
    controller.AttachCredentialStore(credentials, catalog);

    bool finished = false;
    auto shutdown = [&] {
        if (finished)
            return;
        finished = true;
        runtime::RuntimeController::ShutdownOptions stop;
        stop.deadline = 30000ms;
        stop.flushLogs = true;
        RuntimeCommands::Print({{"event", "shutdown"}, {"report", RuntimeCommands::ReportToJson(controller.Shutdown(stop))}});
        QCoreApplication::exit(0);
    };
    RuntimeCommands commands(controller, shutdown);

    const runtime::RuntimeController::LoadOutcome loaded = controller.LoadMachineConfiguration();
    RuntimeCommands::Print({{"event", "loaded"},
                            {"ok", loaded.ok},
                            {"loaded", loaded.loaded},
                            {"revision", static_cast<double>(loaded.revision)},
                            {"message", loaded.message}});
    // As the service does once its configuration is loaded.
    controller.ConnectAll();

    runtime::TerminationSignals termination;
    QObject::connect(&termination, &runtime::TerminationSignals::terminationRequested, &app, [&] {
        RuntimeCommands::Print({{"event", "terminationRequested"}});
        shutdown();
    });
    if (!termination.Install())
        return Fail("cannot install the termination signals");

    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[65536];
        QByteArray chunk;
        ssize_t count = 0;
        while ((count = ::read(STDIN_FILENO, buffer, sizeof(buffer))) > 0)
            chunk.append(buffer, count);
        if (!chunk.isEmpty())
            commands.Feed(chunk);
        if (count == 0) {
            input.setEnabled(false);
            shutdown();
        }
    });
    RuntimeCommands::Print({{"event", "ready"}, {"pid", static_cast<double>(QCoreApplication::applicationPid())}});
    return app.exec();
}

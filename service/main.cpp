#include "allocator_policy.h"
#include "log_manager.h"
#include "service_activation.h"
#include "service_application.h"
#include "service_arguments.h"
#include "service_directories.h"
#include "socket_activation.h"
#include "startup_trace.h"
#include "systemd_host.h"
#include "teardown_bound.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

void PrintError(const QString& text) {
    std::fprintf(stderr, "korvane_service: %s\n", text.toLocal8Bit().constData());
}

int RunSignOut(int argc, char** argv, const service::Arguments& arguments) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    QString error;
    const bool ok = !arguments.signOutSettings.isEmpty()
                        ? service::ServiceApplication::SignOutSettingsSession(arguments.signOutSettings, &error)
                        : service::ServiceApplication::SignOutSavedSession(service::BuildOptions(arguments), &error);
    LogManager::Instance()->flushAndStop();
    if (!ok) {
        PrintError(error);
        return 1;
    }
    return 0;
}

int RunService(int argc, char** argv, const service::Arguments& arguments) {
    QCoreApplication app(argc, argv);
    // First of all: a shell starts a background job with SIGINT ignored, so a Ctrl-C or
    // SIGTERM sent while the service starts would otherwise be lost and the service would
    // run on. A request that arrives before the start is done stops the service once it is.
    runtime::TerminationSignals termination;
    termination.Install();
    std::unique_ptr<service::ServiceApplication> application;
    bool stopAsked = false;
    QObject::connect(&termination, &runtime::TerminationSignals::terminationRequested, &app, [&] {
        if (application)
            application->Stop();
        else
            stopAsked = true;
    });
    service::TraceStartup("qt-ready");
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));

    auto host = std::make_unique<service::SystemdHost>();
    service::ServiceOptions options = service::BuildOptions(arguments);
    // Before the log and the lock: a root or endpoint the service cannot use
    // must not leave a log behind anywhere, not even in the user's home.
    QString error;
    if (!service::PrepareDirectories(options.paths, &error)) {
        PrintError(error);
        return 1;
    }
    const QString wakePath = runtime::ServiceActivation::WakeSocketPath(options.paths.ipcEndpoint);
    const service::ActivatedSockets activated = service::TakeActivatedSockets(options.paths.ipcEndpoint, wakePath);
    options.activatedIpcSocket = activated.ipc;

    std::unique_ptr<runtime::ServiceActivation> activation;
    if (arguments.wake) {
        activation = std::make_unique<runtime::ServiceActivation>();
        const bool listening = activated.wake >= 0
                                   ? activation->Adopt(activated.wake)
                                   : QDir().mkpath(QFileInfo(wakePath).absolutePath()) && activation->Listen(wakePath);
        if (!listening) {
            std::fputs("korvane_service: cannot register the wake endpoint\n", stderr);
            return 1;
        }
        options.wakeSocket = wakePath;
        service::TraceStartup("wake-listening");
    } else if (activated.wake >= 0) {
        ::close(activated.wake);
    }

    auto starting = std::make_unique<service::ServiceApplication>(std::move(options), host.get());
    for (const QString& closed : activated.closed)
        service::LogServiceError(QStringLiteral("Closed a socket the service manager passed for no endpoint"), closed);

    if (!starting->Start(&error)) {
        PrintError(error);
        LogManager::Instance()->logError(QStringLiteral("Service"), QStringLiteral("SERVICE"),
                                         QStringLiteral("The service could not start"), QString(), error);
        LogManager::Instance()->flushAndStop();
        return 1;
    }

    int exitCode = 0;
    QObject::connect(starting.get(), &service::ServiceApplication::finished, &app, [&exitCode](int code) {
        exitCode = code;
        QCoreApplication::quit();
    });
    application = std::move(starting);
    if (stopAsked)
        QMetaObject::invokeMethod(application.get(), &service::ServiceApplication::Stop, Qt::QueuedConnection);
    app.exec();

    activation.reset();
    application.reset();
    host.reset();
    // The stop is done: nothing left to tear down may hold the exit that a
    // stop must reach in time, nor change its code.
    runtime::BoundTeardown(exitCode, runtime::kTeardownBound);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    service::TraceStartup("process-entry");
    // Qt's own event loop on every thread rather than GLib's: no library of
    // the service needs GLib's, and Qt's wakes a thread once for any number
    // of events posted to it and polls once per turn, where GLib's writes
    // its wake-up for every posted event and polls again to dispatch them.
    // Qt reads it as the application and each thread start, so it is set
    // before either.
    qputenv("QT_NO_GLIB", "1");
    // Before the first thread and the first large allocation.
    service::SetAllocatorPolicy();
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    const service::Arguments arguments = service::ParseArguments(words);
    if (!arguments.error.isEmpty()) {
        PrintError(arguments.error);
        std::fputs(service::UsageText(), stderr);
        return 2;
    }
    if (arguments.help) {
        std::fputs(service::UsageText(), stdout);
        return 0;
    }
    if (arguments.signOut || !arguments.signOutSettings.isEmpty())
        return RunSignOut(argc, argv, arguments);
    return RunService(argc, argv, arguments);
}

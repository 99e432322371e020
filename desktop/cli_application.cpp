#include "cli_application.h"

#include "configuration_file.h"
#include "console_text.h"
#include "log_manager.h"
#include "runtime_choice.h"
#include "runtime_controller.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>

namespace cli {

namespace {

constexpr int kChoiceTimeoutMs = 10000;
constexpr std::chrono::milliseconds kFailedSignInShutdown{10000};
constexpr std::chrono::milliseconds kShutdownDeadline{30000};
const QString kSignedIn = QStringLiteral("USER_AUTENTICATED");
// Far above any real configuration; a bigger file is not read into memory.
constexpr qint64 kMostFileBytes = 64 * 1024 * 1024;

void ShutDown(runtime::RuntimeController& controller, std::chrono::milliseconds deadline)
{
    runtime::RuntimeController::ShutdownOptions shutdown;
    shutdown.deadline = deadline;
    shutdown.flushLogs = true;
    controller.Shutdown(shutdown);
}

// Waits for the one answer of a sign-in; no time-out of its own, the account
// session bounds its requests.
QString SignIn(runtime::RuntimeController& controller, const QString& email, const QString& password)
{
    QEventLoop loop;
    QString answer;
    QObject::connect(&controller.Auth(), &AuthHandler::SignInResponse, &loop, [&](const QString& response) {
        answer = response;
        loop.quit();
    });
    controller.Auth().SignUserIn(email, password);
    loop.exec();
    return answer;
}

}  // namespace

CliApplication::CliApplication(CommandLineOptions options, InputSources sources, QObject* parent)
    : QObject(parent), options(std::move(options)), sources(std::move(sources))
{
}

int CliApplication::Run()
{
    if (!options.service.isEmpty())
        return RunServiceQuery();

    const RuntimeChoice choice = ChooseRuntime(options, kChoiceTimeoutMs);
    if (choice.availability != ipc::ServiceAvailability::Absent) {
        WriteError(QStringLiteral("The Korvane service (or another runtime) is running or starting and owns the "
                                  "configuration. Use --service status|config to inspect it."));
        return 3;
    }

    // Only a run in process logs; the log stops after the controller is gone.
    const auto stopLog = qScopeGuard([] { LogManager::Instance()->flushAndStop(); });
    runtime::RuntimeController controller;
    const bool restored = controller.RestoreSession();
    QStringList warnings;
    QString error;
    if (!ResolveInputs(options, sources, !restored, &warnings, &error, true)) {
        WriteError(error);
        return 2;
    }
    WriteWarnings(warnings);

    if (!restored) {
        const QString answer = SignIn(controller, options.email, options.password);
        if (answer != kSignedIn || !controller.ApplySavedUser()) {
            WriteError(QStringLiteral("Sign-in failed: ") + answer);
            ShutDown(controller, kFailedSignInShutdown);
            return 1;
        }
    }
    connect(&controller.Auth(), &AuthHandler::SignOutUser, QCoreApplication::instance(), &QCoreApplication::quit);

    // Checked first: the import would wait for ever on a FIFO and says
    // nothing of why a file gave no protocol.
    QString fileError;
    const bool readable = ReadConfigurationFile(options.file, kMostFileBytes,
                                                QStringLiteral("%1 is %2 bytes; a configuration file may have at most %3"),
                                                &fileError)
                              .has_value();
    if (!readable)
        WriteError(fileError);
    const bool created = readable && !controller.ImportConfigFromPath(options.file).isEmpty();
    if (created)
        controller.ConnectAll();
    else
        WriteError(QStringLiteral("No protocols were created from ") + options.file);

    runtime::TerminationSignals termination;
    termination.Install();
    connect(&termination, &runtime::TerminationSignals::terminationRequested, QCoreApplication::instance(),
            &QCoreApplication::quit);
    if (created)
        QCoreApplication::exec();

    ShutDown(controller, kShutdownDeadline);
    return created ? 0 : 1;
}

}  // namespace cli

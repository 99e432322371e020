#include "cli_application.h"

#include "console_text.h"
#include "runtime_choice.h"
#include "runtime_controller.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace cli {

namespace {

constexpr int kChoiceTimeoutMs = 10000;
constexpr std::chrono::milliseconds kFailedSignInShutdown{10000};
constexpr std::chrono::milliseconds kShutdownDeadline{30000};
const QString kSignedIn = QStringLiteral("USER_AUTENTICATED");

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

    const bool created = !controller.ImportConfigFromPath(options.file).isEmpty();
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

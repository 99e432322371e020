// kv_harness: runs protocols from a configuration file and prints what they
// do, one JSON object per line, for end-to-end tests against real peers.
//
//   kv_harness --config FILE [--log-root DIR] [--run-ms N]
//
// Standard input takes lines "publish <protocol> <tag> <value>", or
// "publish-from <sender> <protocol> <tag> <value>" to name a sender. The program
// ends after N ms when --run-ms is given, otherwise half a second after the
// end of its input (so the last values can travel), and on SIGTERM or SIGINT;
// it ends with status 1 when a protocol does not disconnect in time.
#include "harness_session.h"
#include "log_manager.h"
#include "log_paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kSettleAfterInputMs = 500;
// The time the protocols have to disconnect when the run ends: enough for
// every protocol's own stop (the SQL history's takes up to seven seconds),
// and well within the service's thirty, so that a run ends as a stopped
// service does.
constexpr int kShutdownDeadlineMs = 10000;

int signalPipe[2] = {-1, -1};

void OnTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void PrintError(const QString& message)
{
    HarnessSession::Print({{"event", "error"}, {"message", message}});
}

std::optional<QJsonObject> ReadConfiguration(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PrintError(QStringLiteral("Cannot read configuration file %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        PrintError(QStringLiteral("Configuration file %1 is not valid JSON at offset %2: %3")
                       .arg(path)
                       .arg(error.offset)
                       .arg(error.errorString()));
        return std::nullopt;
    }
    if (!document.isObject()) {
        PrintError(QStringLiteral("Configuration file %1 must hold a JSON object of protocols").arg(path));
        return std::nullopt;
    }
    return document.object();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs protocols from a configuration file for tests."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Protocol configuration JSON."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption logRootOption(QStringLiteral("log-root"), QStringLiteral("Directory for the log files."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption runOption(QStringLiteral("run-ms"), QStringLiteral("Stop after this many milliseconds."),
                                       QStringLiteral("N"));
    parser.addOptions({configOption, logRootOption, runOption});
    parser.process(app);

    bool runValid = true;
    const int runMs = parser.isSet(runOption) ? parser.value(runOption).toInt(&runValid) : -1;
    if (!parser.isSet(configOption) || !runValid || (parser.isSet(runOption) && runMs < 0)) {
        PrintError(QStringLiteral("Usage: kv_harness --config FILE [--log-root DIR] [--run-ms N]"));
        return 2;
    }

    QTemporaryDir scratchLogs;
    LogPaths::SetRoot(parser.isSet(logRootOption) ? parser.value(logRootOption) : scratchLogs.path());

    const std::optional<QJsonObject> configuration = ReadConfiguration(parser.value(configOption));
    if (!configuration)
        return 2;

    if (::pipe(signalPipe) != 0) {
        PrintError(QStringLiteral("Cannot watch for termination signals"));
        return 2;
    }
    std::signal(SIGTERM, OnTerminate);
    std::signal(SIGINT, OnTerminate);
    QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    int status = 0;
    {
        HarnessSession session;
        if (session.Load(*configuration)) {
            session.ReadCommands(STDIN_FILENO);
            if (runMs >= 0)
                QTimer::singleShot(runMs, &app, &QCoreApplication::quit);
            else
                QObject::connect(&session, &HarnessSession::InputEnded, &app,
                                 [&app] { QTimer::singleShot(kSettleAfterInputMs, &app, &QCoreApplication::quit); });
            app.exec();
            // A protocol that did not disconnect in time fails the run, as
            // it fails a service's stop.
            if (!session.Shutdown(kShutdownDeadlineMs)) {
                PrintError(QStringLiteral("A protocol did not disconnect in time"));
                status = 1;
            }
        } else {
            status = 2;
        }
    }
    LogManager::Instance()->flushAndStop();
    return status;
}

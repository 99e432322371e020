// kv_account: drives one account session command and prints one JSON line
// per signal, result and logged error.
//
//   kv_account --settings FILE [--ca PEM] (signin EMAIL PASSWORD | reset EMAIL | restore | signout)
//
// The account service address comes from KORVANE_AUTH_BASE_URL (or a .env
// file); the tokens are kept in FILE beside the user.
#include "auth_handler.h"
#include "log_manager.h"
#include "log_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr int kCommandTimeoutMs = 20000;

void Print(const QJsonObject& line)
{
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Usage()
{
    std::fputs("usage: kv_account --settings FILE [--ca PEM] "
               "(signin EMAIL PASSWORD | reset EMAIL | restore | signout)\n",
               stderr);
    return 2;
}

// The account session's errors as the log wrote them, read back once the
// log has been flushed: message, code and details.
void PrintLoggedErrors(const QString& root)
{
    static const QRegularExpression kError(
        QStringLiteral("\\[type=AUTH\\].*\\[ERROR\\] (.*?)(?: \\((?:code=(.*?))?(?: ?details=(.*))?\\))?$"));
    const QDir daily(root + QStringLiteral("/daily"));
    for (const QString& name : daily.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(daily.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = kError.match(line);
            if (match.hasMatch())
                Print({{"log", match.captured(1)}, {"code", match.captured(2)}, {"details", match.captured(3)}});
        }
    }
}

// Runs the event loop until done is called or the command overran.
bool RunUntil(const std::function<void(std::function<void()>)>& start)
{
    QEventLoop loop;
    bool finished = false;
    QTimer::singleShot(kCommandTimeoutMs, &loop, &QEventLoop::quit);
    // Let the handler finish the answer that ended the command first.
    start([&] {
        finished = true;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    loop.exec();
    return finished;
}

int RunCommand(AuthHandler& handler, const QStringList& command)
{
    const QString name = command.value(0);
    if (name == QLatin1String("signin") && command.size() == 3) {
        return RunUntil([&](auto done) {
                   QObject::connect(&handler, &AuthHandler::SignInResponse, &handler, done);
                   handler.SignUserIn(command[1], command[2]);
               })
                   ? 0
                   : 1;
    }
    if (name == QLatin1String("reset") && command.size() == 2) {
        // A successful reset answers nothing: the finished reply ends it.
        auto* network = handler.findChild<QNetworkAccessManager*>();
        return RunUntil([&](auto done) {
                   QObject::connect(&handler, &AuthHandler::SignInResponse, &handler, done);
                   QObject::connect(network, &QNetworkAccessManager::finished, &handler, done);
                   handler.ResetUserPassword(command[1]);
               })
                   ? 0
                   : 1;
    }
    if (name == QLatin1String("restore") && command.size() == 1) {
        Print({{"result", handler.RestoreSavedSession()}});
        return 0;
    }
    if (name == QLatin1String("signout") && command.size() == 1) {
        handler.ClearUserSavedSettings();
        Print({{"result", !handler.HasSavedSession()}});
        return 0;
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString settingsPath;
    QString caPath;
    while (arguments.size() >= 2 && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        const QString value = arguments.takeFirst();
        if (option == QLatin1String("--settings"))
            settingsPath = value;
        else if (option == QLatin1String("--ca"))
            caPath = value;
        else
            return Usage();
    }
    if (settingsPath.isEmpty() || arguments.isEmpty())
        return Usage();

    QTemporaryDir logs;
    LogPaths::SetRoot(logs.path());
    LogManager::Instance();

    AuthHandlerOptions options;
    options.settings = std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
    if (!caPath.isEmpty())
        options.caCertificates = [caPath] { return QSslCertificate::fromPath(caPath); };
    int status = 0;
    {
        AuthHandler handler(std::move(options));
        QObject::connect(&handler, &AuthHandler::SignInResponse, [](const QString& response) {
            Print({{"signal", "SignInResponse"}, {"response", response}});
        });
        QObject::connect(&handler, &AuthHandler::SignOutUser, [] { Print({{"signal", "SignOutUser"}}); });
        QObject::connect(&handler, &AuthHandler::SynchronousRequestsFinished,
                         [] { Print({{"signal", "SynchronousRequestsFinished"}}); });
        status = RunCommand(handler, arguments);
        if (status == 1)
            Print({{"error", "command timed out"}});
    }
    LogManager::Instance()->flushAndStop();
    PrintLoggedErrors(logs.path());
    return status;
}

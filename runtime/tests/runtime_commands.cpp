#include "runtime_commands.h"

#include "protocol_manager.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

// A command line longer than this is refused, and so is the rest of it.
constexpr qsizetype kMaxLineBytes = 4 * 1024 * 1024;

QJsonObject Answer(bool ok, const QString& message = {}, const QJsonValue& result = {})
{
    QJsonObject answer{{"ok", ok}};
    if (!message.isEmpty())
        answer.insert("message", message);
    if (!result.isUndefined())
        answer.insert("result", result);
    return answer;
}

QJsonObject ChangeAnswer(const runtime::RuntimeController::ChangeResult& result)
{
    return Answer(result.ok, result.message);
}

}  // namespace

RuntimeCommands::RuntimeCommands(runtime::RuntimeController& controller, Finish shutdown, QObject* parent)
    : QObject(parent), controller(controller), shutdown(std::move(shutdown))
{
    using runtime::RuntimeController;
    connect(&controller, &RuntimeController::configurationRevisionChanged, this, [](quint64 revision) {
        Print({{"event", "configurationRevisionChanged"}, {"revision", static_cast<double>(revision)}});
    });
    connect(&controller, &RuntimeController::sessionRestoreStateChanged, this, [this] {
        Print({{"event", "sessionRestoreStateChanged"}, {"state", this->controller.SessionRestoreState()}});
    });
    connect(&controller, &RuntimeController::sessionEstablished, this,
            [] { Print({{"event", "sessionEstablished"}}); });
    connect(&controller, &RuntimeController::sessionRestored, this, [] { Print({{"event", "sessionRestored"}}); });
    connect(controller.Protocols(), &ProtocolManager::ProtocolStatusChanged, this,
            [](const QString& name, const QString& status) {
                Print({{"event", "status"}, {"protocol", name}, {"status", status}});
            });
    connect(controller.Session(), &runtime::AuthFacade::SignInResponse, this, [this](const QString& response) {
        // As the service does after a sign-in: the signed-in user becomes the session.
        if (response == QStringLiteral("USER_AUTENTICATED"))
            this->controller.ApplySavedUser();
        Print({{"event", "signInResponse"}, {"response", response}});
    });
}

void RuntimeCommands::Print(const QJsonObject& line)
{
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QJsonObject RuntimeCommands::ReportToJson(const runtime::ShutdownReport& report)
{
    QJsonArray steps;
    for (const auto& step : report.steps)
        steps.append(QJsonObject{{"name", step.name}, {"ok", step.ok}, {"detail", step.detail},
                                 {"elapsed", static_cast<double>(step.elapsed)}});
    return {{"steps", steps},
            {"elapsed", static_cast<double>(report.elapsed)},
            {"deadlineExceeded", report.deadlineExceeded},
            {"graceful", report.Graceful()}};
}

void RuntimeCommands::Feed(const QByteArray& chunk)
{
    pending += chunk;
    qsizetype end = 0;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        Print(document.isObject() ? Run(document.object()) : Answer(false, "not a JSON object"));
    }
    if (pending.size() > kMaxLineBytes) {
        pending.clear();
        Print(Answer(false, "command line too long"));
    }
}

QJsonObject RuntimeCommands::Run(const QJsonObject& command)
{
    const QString name = command.value("command").toString();
    QJsonObject answer;
    if (name == "upsert") {
        answer = ChangeAnswer(controller.UpsertProtocol(command.value("previousName").toString(),
                                                        command.value("name").toString(),
                                                        command.value("protocol").toObject()));
    } else if (name == "remove") {
        controller.RemoveProtocol(command.value("name").toString());
        answer = Answer(true);
    } else if (name == "connect") {
        answer = ChangeAnswer(
            controller.SetProtocolConnected(command.value("name").toString(), command.value("connected").toBool(true)));
    } else if (name == "list") {
        answer = Answer(true, {}, controller.ProtocolsSnapshot());
    } else if (name == "get") {
        answer = Answer(true, {}, controller.RedactedConfiguration());
    } else if (name == "apply") {
        const ReplaceResult result = controller.ApplyConfiguration(command.value("protocols").toObject());
        answer = Answer(result.outcome != ReplaceResult::Rejected && result.outcome != ReplaceResult::NotPersisted,
                        result.message, static_cast<int>(result.outcome));
    } else if (name == "import") {
        answer = ChangeAnswer(controller.ImportProtocols(command.value("protocols").toObject()));
    } else if (name == "health") {
        answer = Answer(true, {}, controller.Health().ToJson());
    } else if (name == "signin") {
        controller.Session()->SignUserIn(command.value("email").toString(), command.value("password").toString());
        answer = Answer(true);
    } else if (name == "restore") {
        const bool restored = controller.RestoreSession();
        answer = Answer(true, {}, QJsonObject{{"restored", restored}, {"state", controller.SessionRestoreState()}});
    } else if (name == "shutdown") {
        shutdown();
        return Answer(true);
    } else {
        answer = Answer(false, QStringLiteral("unknown command '%1'").arg(name));
    }
    answer.insert("command", name);
    return answer;
}

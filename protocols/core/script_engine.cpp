#include "script_engine.h"

#include "process_policy.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <set>

namespace {

std::mutex& EnginesMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<ScriptEngine*>& Engines()
{
    static std::set<ScriptEngine*> engines;
    return engines;
}

int EffectiveTimeout(int timeout)
{
    return timeout > 0 ? timeout : ScriptRequest::kDefaultTimeoutMs;
}

// A runtime that never configured the policy still bounds script output
// instead of stopping every script at its first byte.
qint64 OutputLimit()
{
    const qint64 configured = ProcessPolicy::Current().maxOutputBytes;
    return configured > 0 ? configured : ProcessPolicy::kDefaultMaxOutputBytes;
}

qint64 UnreadBytes(QProcess& process, QProcess::ProcessChannel channel)
{
    const QProcess::ProcessChannel previous = process.readChannel();
    process.setReadChannel(channel);
    const qint64 unread = process.bytesAvailable();
    process.setReadChannel(previous);
    return unread;
}

QString WorkingDirectoryFor(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    if (info.isDir())
        return info.absoluteFilePath();
    if (info.exists())
        return info.absolutePath();
    return QString();
}

struct ScriptResult {
    QVariant value;
    bool success = false;
};

ScriptResult InterpretOutput(const ScriptRequest& request, const QByteArray& output, int exitCode,
                             bool exitedCleanly)
{
    switch (request.returnType) {
    case ScriptRequest::Json: {
        QJsonObject object;
        bool success = false;
        if (exitedCleanly) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                qWarning() << "Invalid JSON from script:" << parseError.errorString() << output;
            } else {
                object = document.object();
                success = true;
            }
        } else {
            qWarning() << "Script exited with code:" << exitCode;
        }
        return {QJsonDocument(object).toJson(QJsonDocument::Indented), success};
    }
    case ScriptRequest::String:
    case ScriptRequest::Number:
        return {QString::fromUtf8(output).trimmed(), exitedCleanly};
    case ScriptRequest::Raw:
        return {QString::fromUtf8(output), exitedCleanly};
    default:
        return {QVariant(), exitedCleanly};
    }
}

} // namespace

ScriptRequest ScriptRequest::FromConfig(const QVariantMap& config, const QString& name)
{
    ScriptRequest request;
    request.name = name;
    request.command = config.value(QStringLiteral("ScriptCommand")).toString();
    request.args = config.value(QStringLiteral("ScriptArgs")).toStringList();
    request.args.removeAll(QString());
    request.path = config.value(QStringLiteral("ScriptPath")).toString();
    request.timeout = EffectiveTimeout(config.value(QStringLiteral("ScriptTimeout")).toInt());
    request.returnType = config.value(QStringLiteral("ScriptReturnType")).toInt();
    request.enabled = config.value(QStringLiteral("ScriptEnabled")).toBool();
    return request;
}

ScriptEngine::ScriptEngine(QObject* parent)
    : QObject(parent), timer(new QTimer(this))
{
    qRegisterMetaType<ScriptRequest>("ScriptRequest");
    timer->setSingleShot(true);
    std::lock_guard lock(EnginesMutex());
    Engines().insert(this);
}

ScriptEngine::~ScriptEngine()
{
    {
        std::lock_guard lock(EnginesMutex());
        Engines().erase(this);
    }
    if (!process)
        return;
    process->disconnect(this);
    ReleaseChild();
    if (process->state() != QProcess::NotRunning)
        process->waitForFinished(1000);
    delete process;
}

void ScriptEngine::AddAsyncScript(const ScriptRequest& request)
{
    if (registeredScripts.contains(request.name)) {
        qWarning() << "Skipped duplicate script registration:" << request.name;
        return;
    }
    registeredScripts.insert(request.name, request);
    qWarning() << "Registered script:" << request.name << "command:" << request.command << "path:"
               << request.path << "enabled:" << request.enabled;
}

bool ScriptEngine::RunAsyncScript(const QString& name, const QString& variable, const QString& value)
{
    const auto found = registeredScripts.constFind(name);
    if (found == registeredScripts.cend()) {
        qWarning() << "Script not queued because no registered script matched:"
                   << "name:" << name << "variable:" << variable;
        return false;
    }
    return RunAsyncScript(*found, variable, value);
}

bool ScriptEngine::RunAsyncScript(ScriptRequest request, const QString& variable, const QString& value)
{
    request.variable = variable;
    if (!request.enabled) {
        qWarning() << "Script not queued because it is disabled:"
                   << "name:" << request.name << "variable:" << variable;
        return false;
    }
    request.args << QStringLiteral("--value") << value;
    request.value = QVariant(value);
    queue.push_back(request);
    qWarning() << "Queued script:"
               << "name:" << request.name << "variable:" << variable << "queue_size:"
               << static_cast<qsizetype>(queue.size());
    if (!running)
        StartNextInQueue();
    return true;
}

void ScriptEngine::CancelAllRunning()
{
    std::lock_guard lock(EnginesMutex());
    for (ScriptEngine* engine : Engines())
        QMetaObject::invokeMethod(engine, "CancelAll", Qt::QueuedConnection);
    ProcessPolicy::KillAllTracked();
}

void ScriptEngine::StartNextInQueue()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "StartNextInQueue", Qt::QueuedConnection);
        return;
    }
    // A run still holds its child: it starts the next run itself when it ends.
    if (process)
        return;
    if (queue.empty()) {
        running = false;
        return;
    }
    running = true;
    const ScriptRequest request = queue.front();

    // A child of the engine, so it follows the engine to another thread and
    // its notifications never arrive on a thread that no longer owns it.
    process = new QProcess(this);
    connect(process, &QProcess::finished, this, &ScriptEngine::HandleProcessFinished);
    connect(process, &QProcess::errorOccurred, this, &ScriptEngine::HandleProcessError);

    timer->disconnect(this);
    connect(timer, &QTimer::timeout, this, &ScriptEngine::HandleTimeout);
    timer->setSingleShot(true);
    timer->start(EffectiveTimeout(request.timeout));

    const QStringList arguments = QStringList{request.path} + request.args;
    const QString workingDirectory = WorkingDirectoryFor(request.path);
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);

    const ProcessPolicy::LaunchPlan plan = ProcessPolicy::PlanScriptLaunch(request.command, request.path);
    if (!plan.ok) {
        qWarning() << "Script refused:" << request.name << plan.error;
        process->disconnect(this);
        timer->stop();
        delete process;
        process = nullptr;
        running = false;
        ScriptRequest refused = GetFinishedRequest();
        refused.failure = plan.error;
        emit ScriptError(refused, QProcess::FailedToStart);
        StartNextInQueue();
        return;
    }

    qWarning() << "Starting script command:" << plan.program << "script:" << request.name << "cwd:"
               << workingDirectory;
    ProcessPolicy::PrepareChild(*process);
    QProcess* child = process;
    connect(child, &QProcess::started, this, [this, child] {
        processId = child->processId();
        ProcessPolicy::TrackProcess(processId);
    });
    connect(child, &QProcess::readyReadStandardOutput, this, &ScriptEngine::CheckOutputLimit);
    connect(child, &QProcess::readyReadStandardError, this, &ScriptEngine::CheckOutputLimit);
    child->start(plan.program, arguments, QIODevice::ReadWrite);
}

// Output is left unread while the script runs, so the unread bytes are all it
// printed; standard error is bounded the same way so a chatty script cannot
// grow the service's memory either.
void ScriptEngine::CheckOutputLimit()
{
    if (!process)
        return;
    const qint64 limit = OutputLimit();
    if (UnreadBytes(*process, QProcess::StandardOutput) <= limit
        && UnreadBytes(*process, QProcess::StandardError) <= limit)
        return;
    qWarning() << "Script output exceeded the limit; stopping it";
    ProcessPolicy::KillProcessTree(process->processId());
}

void ScriptEngine::HandleProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    timer->stop();
    if (!process)
        return;
    ReleaseChild();
    const QByteArray output = process->readAllStandardOutput();
    const QByteArray errors = process->readAllStandardError();
    if (!errors.isEmpty())
        qWarning() << "Script stderr:" << errors;
    DetachProcess();
    running = false;
    const ScriptRequest request = GetFinishedRequest();
    const ScriptResult result =
        InterpretOutput(request, output, exitCode, exitStatus == QProcess::NormalExit && exitCode == 0);
    emit ScriptFinished(request, result.value, result.success);
    StartNextInQueue();
}

void ScriptEngine::HandleProcessError(QProcess::ProcessError error)
{
    qWarning() << "Script process error:" << error;
    if (process)
        qWarning() << "QProcess errorString:" << process->errorString();
    ScriptRequest request = GetFinishedRequest();
    if (process)
        request.failure = process->errorString();
    emit ScriptError(request, error);
    ReleaseChild();
    running = false;
    timer->stop();
    if (process)
        DetachProcess();
    StartNextInQueue();
}

void ScriptEngine::HandleTimeout()
{
    qWarning() << "Script timed out";
    if (!process || !running)
        return;
    running = false;
    process->disconnect(this);
    ReleaseChild();
    process->kill();
    ScriptRequest request = GetFinishedRequest();
    request.failure = QStringLiteral("timed out after %1 ms").arg(EffectiveTimeout(request.timeout));
    emit ScriptError(request, QProcess::Timedout);
    timer->stop();
    delete process;
    process = nullptr;
    StartNextInQueue();
}

void ScriptEngine::CancelAll()
{
    queue.clear();
    running = false;
    timer->stop();
    if (!process)
        return;
    process->disconnect(this);
    ReleaseChild();
    delete process;
    process = nullptr;
}

void ScriptEngine::ReleaseChild()
{
    ProcessPolicy::KillProcessTree(processId);
    ProcessPolicy::UntrackProcess(processId);
    processId = 0;
}

ScriptRequest ScriptEngine::GetFinishedRequest()
{
    if (queue.empty())
        return ScriptRequest();
    ScriptRequest request = std::move(queue.front());
    queue.pop_front();
    return request;
}

// Hands the process object back to the event loop for deletion: it may be
// inside one of its own signals, and a finished() after a crash must no longer
// reach the engine.
void ScriptEngine::DetachProcess()
{
    process->disconnect(this);
    process->deleteLater();
    process = nullptr;
}

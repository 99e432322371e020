// The Python interpreter, the scripts and the artifacts directory of the
// report runner, and the training and analysis steps built on them.
#include "data_paths.h"
#include "process_policy.h"
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kDefaultScriptTimeLimitMs = 300000;
constexpr int kStartTimeoutMs = 5000;
constexpr int kWaitSliceMs = 250;
constexpr int kKillWaitMs = 2000;
// Output a script may leave unread until it ends; beyond it the run stops.
constexpr qint64 kMaxScriptOutputBytes = 64 * 1024 * 1024;

std::atomic<qint64> scriptTimeLimitMs{kDefaultScriptTimeLimitMs};

const QStringList kLocalInterpreters{
    "../Resources/python-ai-report/bin/python3", "../Resources/python-ai-report/bin/python",
    "python-ai-report/bin/python3",              "python-ai-report/bin/python",
    "../python-ai-report/bin/python3",           "../python-ai-report/bin/python",
    "python-ai-report/Scripts/python.exe",       "python-ai-report/python.exe",
    "../python-ai-report/Scripts/python.exe",    "../python-ai-report/python.exe"};

// The interpreter with the analysis package's Debian dependencies (numpy,
// scipy, joblib, matplotlib), whatever PATH holds first: a pyenv shim or a
// virtual environment ahead of it lacks them.
const QString kSystemInterpreter = QStringLiteral("/usr/bin/python3");

const QStringList kApplicationScriptDirs{"scripts/ai_report", "../scripts/ai_report", "../../scripts/ai_report",
                                         "../../../../scripts/ai_report", "../Resources/scripts/ai_report"};

bool IsExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.isExecutable();
}

// A script the service would run: a regular file that only root or the
// service's own user can change. A file others may write, or a file of a
// third user (say one dropped into the working directory), is passed over.
bool IsTrustedScript(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return false;
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

QString FindInterpreter(const SqlAiReportRunner& runner)
{
    const QString override = qEnvironmentVariable("KORVANE_AI_PYTHON").trimmed();
    if (!override.isEmpty()) {
        if (IsExecutableFile(override))
            return QFileInfo(override).absoluteFilePath();
        runner.LogStep(QStringLiteral("Ignoring invalid KORVANE_AI_PYTHON override: '%1'.").arg(override));
    }
    const QDir applicationDir(QCoreApplication::applicationDirPath());
    for (const QString& candidate : kLocalInterpreters) {
        const QString path = applicationDir.absoluteFilePath(candidate);
        if (IsExecutableFile(path))
            return path;
    }
    return IsExecutableFile(kSystemInterpreter) ? kSystemInterpreter : QString();
}

// The base of the artifacts directory. The shared temporary directory is
// used only through a private directory of the service's own user, never
// through a link or a directory someone else made there.
QString ArtifactsBase()
{
    const QString data = DataPaths::Root();
    if (!data.isEmpty())
        return data;
    const QString fallback = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("korvane"));
    struct stat status {};
    if (::lstat(QFile::encodeName(fallback).constData(), &status) == 0) {
        if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            return {};
    } else if (!QDir().mkpath(fallback)) {
        return {};
    }
    return QFile::setPermissions(fallback, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? fallback
                                                                                                      : QString();
}

qint64 BufferedOutputBytes(QProcess& process)
{
    process.setReadChannel(QProcess::StandardError);
    const qint64 errors = process.bytesAvailable();
    process.setReadChannel(QProcess::StandardOutput);
    return errors + process.bytesAvailable();
}

QString SanitizedName(const QString& name)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString sanitized = name.trimmed();
    sanitized.replace(unsafe, QStringLiteral("_"));
    return sanitized.isEmpty() ? QStringLiteral("sql_database") : sanitized;
}

}  // namespace

QString BuildProcessFailureText(const QString& error_output, const QString& standard_output)
{
    const QString error = error_output.trimmed();
    return error.isEmpty() ? standard_output.trimmed() : error;
}

void SqlAiReportRunner::SetScriptTimeLimitForTesting(qint64 milliseconds)
{
    scriptTimeLimitMs.store(milliseconds > 0 ? milliseconds : kDefaultScriptTimeLimitMs);
}

bool SqlAiReportRunner::RunExternalPythonScript(const QString& script, const QStringList& arguments,
                                                QString* standard_output, QString* error_output) const
{
    if (standard_output)
        standard_output->clear();
    if (error_output)
        error_output->clear();
    const auto fail = [&](const QString& text) {
        if (error_output)
            *error_output = text;
        return false;
    };
    const QString interpreter = FindInterpreter(*this);
    if (interpreter.isEmpty())
        return fail(QStringLiteral("Python interpreter %1 was not found; KORVANE_AI_PYTHON may name another.")
                        .arg(kSystemInterpreter));
    LogStep(QStringLiteral("Running Python script '%1' using '%2'.").arg(script, interpreter));
    const ProcessPolicy::LaunchPlan plan = ProcessPolicy::PlanProgramLaunch(interpreter);
    if (!plan.ok)
        return fail(plan.error);

    QProcess process;
    process.setProgram(plan.program);
    process.setArguments(QStringList{script} + arguments);
    ProcessPolicy::PrepareChild(process);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs))
        return fail(process.errorString());
    const qint64 pid = process.processId();
    ProcessPolicy::TrackProcess(pid);
    // Nothing of the script's process group outlives this call.
    const auto release = qScopeGuard([pid] {
        ProcessPolicy::KillProcessTree(pid);
        ProcessPolicy::UntrackProcess(pid);
    });
    process.closeWriteChannel();

    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 limit = scriptTimeLimitMs.load();
    for (;;) {
        if (process.waitForFinished(kWaitSliceMs) || process.state() == QProcess::NotRunning)
            break;
        const bool cancelled = IsCancelled();
        const bool overflow = BufferedOutputBytes(process) > kMaxScriptOutputBytes;
        if (cancelled || overflow || elapsed.elapsed() > limit) {
            ProcessPolicy::KillProcessTree(pid);
            process.waitForFinished(kKillWaitMs);
            if (cancelled)
                return fail(QStringLiteral("Python process cancelled."));
            if (overflow)
                return fail(QStringLiteral("Python process wrote more than %1 bytes of output.").arg(kMaxScriptOutputBytes));
            return fail(QStringLiteral("Python process timed out."));
        }
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (standard_output)
        *standard_output = output;
    if (error_output)
        *error_output = errors;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString SqlAiReportRunner::ResolveScriptPath(const QString& script_name) const
{
    QStringList candidates{QDir::current().absoluteFilePath(QStringLiteral("scripts/ai_report/") + script_name)};
    const QDir applicationDir(QCoreApplication::applicationDirPath());
    for (const QString& dir : kApplicationScriptDirs)
        candidates << applicationDir.absoluteFilePath(dir + QLatin1Char('/') + script_name);
    for (const QString& candidate : candidates) {
        if (IsTrustedScript(candidate))
            return QFileInfo(candidate).absoluteFilePath();
    }
    return {};
}

QString SqlAiReportRunner::EnsureArtifactsDirectory() const
{
    const QString base = ArtifactsBase();
    if (base.isEmpty())
        return {};
    const QString path = QDir(base).absoluteFilePath(QStringLiteral("ai_reports/") + SanitizedName(protocolData.name));
    if (!QDir().mkpath(path))
        return {};
    if (QFileInfo(path).isSymLink())
        return {};
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return path;
}

bool SqlAiReportRunner::ExecuteTraining(const QString& script, const QString& dataset, const QString& model,
                                        const QDateTime& now, QString& error, const QString& previous_report)
{
    error.clear();
    LogStep(QStringLiteral("Training started using script '%1'.").arg(script));
    QStringList arguments{QStringLiteral("--input"), dataset, QStringLiteral("--model"), model};
    if (!previous_report.isEmpty())
        arguments << QStringLiteral("--until") << previous_report;
    QString output;
    QString errors;
    if (!RunExternalPythonScript(script, arguments, &output, &errors)) {
        error = QStringLiteral("Training process failed. %1").arg(BuildProcessFailureText(errors, output));
        return false;
    }
    ApplyCustomDataUpdates({{SqlAiReportSettings::kModelPath, model},
                            {SqlAiReportSettings::kLastTrainUtc, SqlAiReportSettings::UtcText(now)}});
    LogStep(QStringLiteral("Training completed; model stored at '%1'.").arg(model));
    return true;
}

bool SqlAiReportRunner::ExecuteAnalysis(const QString& script, const QString& dataset, const QString& model,
                                        const QString& output_path, const QDateTime& now, QString& result,
                                        QString& error, const QString& previous_report)
{
    result.clear();
    error.clear();
    LogStep(QStringLiteral("Analysis started using script '%1'.").arg(script));
    QStringList arguments{QStringLiteral("--input"), dataset, QStringLiteral("--model"), model,
                          QStringLiteral("--output"), output_path};
    if (!previous_report.isEmpty())
        arguments << QStringLiteral("--from") << previous_report;
    QString output;
    QString errors;
    if (!RunExternalPythonScript(script, arguments, &output, &errors)) {
        error = QStringLiteral("Analysis process failed. %1").arg(BuildProcessFailureText(errors, output));
        return false;
    }
    QFile file(output_path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        result = QString::fromUtf8(file.readAll()).trimmed();
    if (result.isEmpty())
        result = output.trimmed();
    if (result.isEmpty()) {
        error = QStringLiteral("Analysis process did not return output.");
        return false;
    }
    ApplyCustomDataUpdates({{SqlAiReportSettings::kLastAnalysisJson, result},
                            {SqlAiReportSettings::kLastAnalysisUtc, SqlAiReportSettings::UtcText(now)}});
    LogStep(QStringLiteral("Analysis output persisted at '%1'.").arg(output_path));
    return true;
}

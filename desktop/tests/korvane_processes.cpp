#include "korvane_processes.h"

#include "service_client.h"
#include "test_support.h"

#include <QFile>
#include <QJsonDocument>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace KorvaneProcesses {

namespace {

bool Matches(const QJsonObject& line, const QJsonObject& match)
{
    for (auto it = match.begin(); it != match.end(); ++it) {
        if (line.value(it.key()) != it.value())
            return false;
    }
    return true;
}

}  // namespace

Outcome RunKorvane(const QStringList& arguments, const QByteArray& input, const QProcessEnvironment& environment,
                   const QStringList& prefix, const QString& workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    if (prefix.isEmpty())
        process.start(KORVANE_PROGRAM, arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList{KORVANE_PROGRAM} + arguments);
    process.waitForStarted();
    process.write(input);
    process.closeWriteChannel();
    Outcome outcome;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

Service::Service(QString root, QProcessEnvironment environment)
    : root(std::move(root)), environment(std::move(environment))
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    // A group of its own, killed whole as a service manager ends a unit: a
    // broker started as root drops to its own user, which clears the signal
    // that would otherwise end it with the service.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

Service::~Service()
{
    if (process.state() != QProcess::NotRunning)
        Kill();
}

bool Service::Start()
{
    process.setProcessEnvironment(environment);
    process.start(KORVANE_SERVICE_PROGRAM, {"--state-root", root});
    if (!process.waitForStarted())
        return false;
    return TestSupport::WaitUntil(
        [this] {
            return process.state() == QProcess::Running &&
                   ipc::ProbeService(Endpoint(), 100) == ipc::ServiceAvailability::Answering;
        },
        15000);
}

void Service::Kill()
{
    if (process.processId() > 0)
        ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
    process.kill();
    process.waitForFinished();
}

bool Service::WaitForEnd(int timeoutMs)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

QString Service::Endpoint() const
{
    return root + "/service.sock";
}

Mirror::Mirror(const QString& endpoint)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(KV_REMOTE_MIRROR_PROGRAM, {endpoint});
    process.waitForStarted();
}

Mirror::~Mirror()
{
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

void Mirror::Send(const QJsonObject& command)
{
    process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
}

void Mirror::ReadLines()
{
    while (process.canReadLine())
        lines.append(QJsonDocument::fromJson(process.readLine()).object());
}

int Mirror::WaitFor(const QJsonObject& match, int from, int timeoutMs)
{
    int found = -1;
    TestSupport::WaitUntil(
        [&] {
            ReadLines();
            for (int i = from; i < lines.size(); ++i) {
                if (Matches(lines[i], match)) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

int Mirror::Count(const QJsonObject& match, int from)
{
    ReadLines();
    int count = 0;
    for (int i = from; i < lines.size(); ++i)
        count += Matches(lines[i], match) ? 1 : 0;
    return count;
}

bool OpenToEveryone(const QString& path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

}  // namespace KorvaneProcesses

#include "server_fixture.h"

#include "log_manager.h"
#include "test_support.h"

#include <QDir>
#include <QMutexLocker>
#include <QSettings>

void LogLines::Write(SystemLog::Severity, const QString& subject, const QString& message)
{
    QMutexLocker locker(&mutex);
    lines << subject + ": " + message;
}

QStringList LogLines::Lines()
{
    QMutexLocker locker(&mutex);
    return lines;
}

int LogLines::Count(const QString& text)
{
    QMutexLocker locker(&mutex);
    return static_cast<int>(lines.filter(text).size());
}

ServerFixture::ServerFixture() : paths(runtime::ServicePaths::UnderRoot(dir.path()))
{
    QDir().mkpath(paths.configDirectory);
    QDir().mkpath(paths.stateDirectory);
    AuthHandlerOptions options;
    options.settings = std::make_unique<QSettings>(QDir(paths.stateDirectory).filePath("session.ini"),
                                                   QSettings::IniFormat);
    controller = std::make_unique<runtime::RuntimeController>(std::move(options));
    controller->AttachConfigurationStore(paths);
    ipc::AuthorizationPolicy policy;
    policy.administratorUids = {0, 1000};
    policy.operatorUids = {1001};
    policy.readUids = {1002, 1003, 1004, 1005};
    server = std::make_unique<ipc::ServiceServer>(*controller, policy);
    server->SetPeerIdentityReader([this](qintptr) { return nextPeer; });
    QString error;
    server->Listen(paths.ipcEndpoint, &error);
    LogManager::Instance()->SetSystemLogSink(log);
}

ServerFixture::~ServerFixture()
{
    LogManager::Instance()->SetSystemLogSink(nullptr);
    admin.reset();
    server.reset();
    controller->Shutdown({});
}

std::unique_ptr<ipc::ServiceClient> ServerFixture::ClientAs(quint32 uid, qint64 pid, ipc::Response* hello)
{
    nextPeer = {};
    nextPeer.valid = true;
    nextPeer.uid = uid;
    nextPeer.gid = uid;
    nextPeer.pid = pid;
    nextPeer.groups = {uid};
    auto client = std::make_unique<ipc::ServiceClient>();
    client->Connect(paths.ipcEndpoint, 2000, nullptr);
    // The role is given when the server accepts; a hello makes sure it has.
    const ipc::Response answer = client->Call("hello");
    if (hello)
        *hello = answer;
    return client;
}

ipc::ServiceClient& ServerFixture::Admin()
{
    if (!admin)
        admin = ClientAs(1000);
    return *admin;
}

QJsonObject FakeEntry(const QString& tag, int status)
{
    return {{"Type", "Fake Device"}, {"Status", status}, {"Tags", QJsonArray{QJsonObject{{"Name", tag}}}}};
}

QList<ipc::Response> ReadResponses(QLocalSocket& socket, qsizetype count)
{
    ipc::FrameDecoder decoder;
    QList<ipc::Response> answers;
    TestSupport::WaitUntil([&] {
        decoder.Append(socket.readAll());
        while (auto payload = decoder.Next())
            answers << *ipc::ParseMessage(*payload, nullptr)->response;
        return answers.size() >= count;
    });
    return answers;
}

#pragma once

#include "runtime_controller.h"
#include "service_client.h"
#include "service_server.h"
#include "system_log.h"

#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Every line the log manager mirrors, errors and status lines alike.
class LogLines : public SystemLog::Sink {
public:
    void Write(SystemLog::Severity, const QString& subject, const QString& message) override;
    QStringList Lines();
    int Count(const QString& text);

private:
    QMutex mutex;
    QStringList lines;
};

// A server in this process over a real controller with a configuration store
// under a throw-away directory. Clients connect as the user that NextPeer
// names: the policy makes uids 0 and 1000 administrator, 1001 operator,
// 1002 to 1005 readers; others have no role.
class ServerFixture {
public:
    ServerFixture();
    ~ServerFixture();

    // A connected client that the server sees as uid (and pid); hello, when
    // given, receives the answer to its first request.
    std::unique_ptr<ipc::ServiceClient> ClientAs(quint32 uid, qint64 pid = 4321, ipc::Response* hello = nullptr);
    ipc::ServiceClient& Admin();

    QTemporaryDir dir;
    runtime::ServicePaths paths;
    std::unique_ptr<runtime::RuntimeController> controller;
    std::unique_ptr<ipc::ServiceServer> server;
    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    ipc::PeerIdentity nextPeer;

private:
    std::unique_ptr<ipc::ServiceClient> admin;
};

// The next count responses arriving on a socket the test writes frames to.
QList<ipc::Response> ReadResponses(QLocalSocket& socket, qsizetype count);

// A configuration entry of the fake device with one tag.
QJsonObject FakeEntry(const QString& tag = "x", int status = 0);

#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// The real programs of the build, each started as its own process under one
// throw-away directory.
namespace KorvaneProcesses {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// korvane with arguments, standard input fed and closed, waited for; in
// workingDirectory when one is given.
Outcome RunKorvane(const QStringList& arguments, const QByteArray& input = {},
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                   const QStringList& prefix = {}, const QString& workingDirectory = {});

// korvane_service under root (its socket is root/service.sock).
class Service {
public:
    explicit Service(QString root, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    ~Service();

    bool Start();
    // SIGKILL to the service and what it started, waited for.
    void Kill();
    bool WaitForEnd(int timeoutMs = 10000);
    QString Endpoint() const;
    QProcess& Process() { return process; }

private:
    QString root;
    QProcessEnvironment environment;
    QProcess process;
};

// kv_remote_mirror attached to an endpoint; its lines as JSON objects.
class Mirror {
public:
    explicit Mirror(const QString& endpoint);
    ~Mirror();

    void Send(const QJsonObject& command);
    // The first line from index `from` on that has every member of match.
    int WaitFor(const QJsonObject& match, int from = 0, int timeoutMs = 10000);
    int Count(const QJsonObject& match, int from = 0);
    const QList<QJsonObject>& Lines() { return lines; }

private:
    void ReadLines();

    QProcess process;
    QList<QJsonObject> lines;
};

// A directory every user may enter, for peers that run as nobody.
bool OpenToEveryone(const QString& path);

}  // namespace KorvaneProcesses

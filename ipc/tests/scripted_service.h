#pragma once

#include "frame_codec.h"
#include "ipc_messages.h"

#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <functional>

// A service end written for client tests: a real local socket whose answers
// each test scripts. Requests are recorded in arrival order.
class ScriptedService {
public:
    using Handler = std::function<void(QLocalSocket*, const ipc::Request&)>;

    ScriptedService();

    QString Endpoint() const { return endpoint; }
    void SetHandler(Handler handler) { onRequest = std::move(handler); }
    // Closes every accepted connection, keeping the listener.
    void DropConnections();
    void Stop();

    static void Write(QLocalSocket* socket, const QJsonObject& message);
    static QJsonObject Answer(const ipc::Request& request, const QJsonObject& result = {});

    QList<ipc::Request> received;

private:
    QTemporaryDir dir;
    QString endpoint;
    QLocalServer server;
    QList<QLocalSocket*> sockets;
    Handler onRequest;
};

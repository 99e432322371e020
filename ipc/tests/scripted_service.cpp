#include "scripted_service.h"

#include <memory>

ScriptedService::ScriptedService() : endpoint(dir.filePath("service.sock"))
{
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    server.listen(endpoint);
    QObject::connect(&server, &QLocalServer::newConnection, [this] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            sockets.append(socket);
            auto decoder = std::make_shared<ipc::FrameDecoder>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, decoder] {
                decoder->Append(socket->readAll());
                while (auto payload = decoder->Next()) {
                    const auto message = ipc::ParseMessage(*payload, nullptr);
                    if (!message || !message->request)
                        continue;
                    received.append(*message->request);
                    if (onRequest)
                        onRequest(socket, *message->request);
                }
            });
        }
    });
}

void ScriptedService::DropConnections()
{
    for (QLocalSocket* socket : std::exchange(sockets, {})) {
        socket->disconnectFromServer();
        socket->deleteLater();
    }
}

void ScriptedService::Stop()
{
    DropConnections();
    server.close();
}

void ScriptedService::Write(QLocalSocket* socket, const QJsonObject& message)
{
    socket->write(ipc::EncodeFrame(message));
    socket->flush();
}

QJsonObject ScriptedService::Answer(const ipc::Request& request, const QJsonObject& result)
{
    return ipc::ToJson(ipc::Response{request.id, true, result, {}});
}

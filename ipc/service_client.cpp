#include "service_client.h"

#include "listing_text.h"
#include "local_endpoint.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>

namespace ipc {

namespace {

constexpr int kProbeTimeoutMs = 500;
constexpr int kProbeIntervalMs = 250;
constexpr int kNestedPollMs = 1;

Response LocalFailure(const QString& id, const QString& code, const QString& message)
{
    Response response;
    response.id = id;
    response.ok = false;
    response.error = {code, message};
    return response;
}

// No socket at the path, or a socket file that no one listens on.
bool NothingListens(QLocalSocket::LocalSocketError error)
{
    return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError;
}

void Complete(QPromise<Response>& promise, const Response& response)
{
    promise.addResult(response);
    promise.finish();
}

}  // namespace

ServiceClient::ServiceClient(QObject* parent)
    : QObject(parent), socket(std::make_unique<QLocalSocket>())
{
    connect(socket.get(), &QLocalSocket::readyRead, this, &ServiceClient::OnReadyRead);
    connect(socket.get(), &QLocalSocket::disconnected, this, &ServiceClient::OnDisconnected);
}

ServiceClient::~ServiceClient()
{
    // Callers waiting on futures learn why before the socket goes.
    FailPending(QStringLiteral("client was destroyed"));
    socket->disconnect(this);
    socket->abort();
}

bool ServiceClient::Connect(const QString& endpoint, int timeoutMs, QString* error)
{
    decoder = FrameDecoder();
    foundNoService = false;
    const QString problem = EndpointProblem(endpoint);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    socket->connectToServer(endpoint, QIODevice::ReadWrite);
    if (socket->waitForConnected(timeoutMs))
        return true;
    foundNoService = NothingListens(socket->error()) || !QFileInfo::exists(endpoint);
    if (error)
        *error = foundNoService ? QStringLiteral("No Korvane service is listening at %1").arg(endpoint)
                                : socket->errorString();
    socket->abort();
    return false;
}

void ServiceClient::Disconnect()
{
    socket->disconnectFromServer();
}

bool ClosedUnanswered(const Response& response)
{
    return response.error.code == QLatin1String("connection_lost") ||
           response.error.code == QLatin1String("not_connected");
}

bool ServiceClient::FoundNoService() const
{
    return foundNoService;
}

bool ServiceClient::IsConnected() const
{
    return socket->state() == QLocalSocket::ConnectedState;
}

QFuture<Response> ServiceClient::Submit(const QString& method, const QJsonObject& params,
                                        std::optional<quint64> expectedRevision, QString* id)
{
    const Request request{ReserveId(), method, params, expectedRevision};
    if (id)
        *id = request.id;
    if (!IsConnected())
        return SendFrame(request.id, {});
    return SendFrame(request.id, EncodeFrame(ToJson(request)));
}

QString ServiceClient::ReserveId()
{
    return QString::number(nextId++);
}

QFuture<Response> ServiceClient::SendFrame(const QString& id, const QByteArray& frame)
{
    auto promise = std::make_shared<QPromise<Response>>();
    promise->start();
    QFuture<Response> future = promise->future();
    if (!IsConnected()) {
        Complete(*promise, LocalFailure(id, QStringLiteral("not_connected"),
                                        QStringLiteral("not connected to the service")));
        return future;
    }
    // The service drops the connection on a frame above its limit; the
    // caller learns why instead, and nothing is sent.
    const qsizetype payloadBytes = frame.size() - qsizetype(sizeof(quint32));
    if (payloadBytes > qsizetype(kMaxFrameBytes)) {
        Complete(*promise, LocalFailure(id, QStringLiteral("too_large"),
                                        QStringLiteral("the request is %1 bytes; the service accepts at most %2")
                                            .arg(payloadBytes)
                                            .arg(kMaxFrameBytes)));
        return future;
    }
    pending.insert(id, promise);
    socket->write(frame);
    return future;
}

QFuture<Response> ServiceClient::Send(const QString& method, const QJsonObject& params,
                                      std::optional<quint64> expectedRevision)
{
    return Submit(method, params, expectedRevision, nullptr);
}

Response ServiceClient::Call(const QString& method, const QJsonObject& params,
                             std::optional<quint64> expectedRevision, int timeoutMs)
{
    QString id;
    QFuture<Response> future = Submit(method, params, expectedRevision, &id);
    return Wait(std::move(future), id, timeoutMs);
}

Response ServiceClient::CallKeepingOpen(const QString& method, const QJsonObject& params, int timeoutMs,
                                        QFuture<Response>* request)
{
    QString id;
    *request = Submit(method, params, std::nullopt, &id);
    return Wait(*request, id, timeoutMs, true);
}

Response ServiceClient::CallWithProtocolsText(const QString& method, int timeoutMs)
{
    QString id;
    QFuture<Response> future = Submit(method, {}, std::nullopt, &id);
    protocolsTextIds.insert(id);
    Response response = Wait(std::move(future), id, timeoutMs);
    protocolsTextIds.remove(id);
    return response;
}

Response ServiceClient::Wait(QFuture<Response> future, const QString& id, int timeoutMs, bool keepOpen)
{
    if (!future.isFinished()) {
        QFutureWatcher<Response> watcher;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&watcher, &QFutureWatcher<Response>::finished, &loop, &QEventLoop::quit);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Inside an event handler the socket does not announce new data again
        // until that handler returns, so the nested wait reads for itself.
        QTimer poll;
        if (readDepth > 0) {
            connect(&poll, &QTimer::timeout, this, [this] {
                if (socket->bytesAvailable() > 0)
                    OnReadyRead();
            });
            poll.start(kNestedPollMs);
        }
        watcher.setFuture(future);
        timer.start(timeoutMs);
        // The watcher may have seen the end before the loop starts.
        if (!future.isFinished()) {
            const QScopedValueRollback waiting(waitDepth, waitDepth + 1);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    if (future.isFinished() && future.resultCount() > 0)
        return future.result();
    if (!keepOpen) {
        if (auto promise = pending.take(id))
            promise->finish();
    }
    return LocalFailure(id, QStringLiteral("timeout"),
                        QStringLiteral("the service did not answer in time"));
}

void ServiceClient::FailPending(const QString& message)
{
    // Taken out first: code reacting to a completion may submit new requests.
    const auto waiting = std::exchange(pending, {});
    protocolsTextIds.clear();
    for (auto entry = waiting.cbegin(); entry != waiting.cend(); ++entry)
        Complete(*entry.value(), LocalFailure(entry.key(), QStringLiteral("connection_lost"), message));
}

std::optional<Message> ServiceClient::Parse(const QByteArray& payload)
{
    if (!protocolsTextIds.isEmpty()) {
        if (const auto cut = CutProtocolsArray(payload)) {
            std::optional<Message> message = ParseMessage(cut->answer, nullptr);
            if (message && message->response && protocolsTextIds.contains(message->response->id)) {
                message->response->protocolsText = cut->protocols;
                return message;
            }
        }
    }
    return ParseMessage(payload, nullptr);
}

void ServiceClient::OnReadyRead()
{
    const QScopedValueRollback depth(readDepth, readDepth + 1);
    decoder.Append(socket->readAll());
    while (auto payload = decoder.Next()) {
        const auto message = Parse(*payload);
        if (!message)
            continue;
        if (message->event) {
            emit eventReceived(message->event->event, message->event->data);
        } else if (message->response) {
            if (auto promise = pending.take(message->response->id))
                Complete(*promise, *message->response);
        }
    }
    if (decoder.Failed())
        socket->abort();
}

void ServiceClient::OnDisconnected()
{
    FailPending(QStringLiteral("connection to the service was lost"));
    emit connectionLost();
}

ServiceAvailability ProbeService(const QString& endpoint, int timeoutMs)
{
    if (!EndpointProblem(endpoint).isEmpty())
        return ServiceAvailability::Absent;
    QLocalSocket socket;
    socket.connectToServer(endpoint, QIODevice::ReadWrite);
    if (socket.waitForConnected(timeoutMs)) {
        socket.abort();
        return ServiceAvailability::Answering;
    }
    switch (socket.error()) {
    case QLocalSocket::ConnectionRefusedError:
    case QLocalSocket::SocketTimeoutError:
        return ServiceAvailability::Starting;
    // A socket we may not open still means a service is there.
    case QLocalSocket::SocketAccessError:
        return ServiceAvailability::Answering;
    default:
        return ServiceAvailability::Absent;
    }
}

ServiceAvailability WaitForService(const QString& endpoint, int timeoutMs,
                                   const std::function<bool()>& stillStarting)
{
    QElapsedTimer clock;
    clock.start();
    const auto onItsWay = [&] { return stillStarting && stillStarting(); };
    ServiceAvailability found = ProbeService(endpoint, kProbeTimeoutMs);
    if (found == ServiceAvailability::Answering)
        return found;
    if (found == ServiceAvailability::Absent && !onItsWay())
        return found;
    while (clock.elapsed() < timeoutMs) {
        QThread::msleep(kProbeIntervalMs);
        found = ProbeService(endpoint, kProbeTimeoutMs);
        if (found == ServiceAvailability::Absent && onItsWay())
            found = ServiceAvailability::Starting;
        if (found != ServiceAvailability::Starting)
            return found;
    }
    return ServiceAvailability::Starting;
}

}  // namespace ipc

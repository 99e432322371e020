#pragma once

#include "frame_codec.h"
#include "ipc_messages.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ipc {

// What a probe found at an endpoint.
enum class ServiceAvailability : int {
    Answering = 0,  // a service accepted a connection (or exists but refuses us)
    Starting = 1,   // a service is there or on its way but did not accept
    Absent = 2,     // no service
};

// The service closes a connection from a user without a role before it reads
// anything: a first request that fails this way most likely met that refusal.
bool ClosedUnanswered(const Response& response);

// The client end of the channel: one connection, numbered requests matched to
// their responses, events as a signal. It never reconnects by itself; ids keep
// growing across Connect calls so a late answer can never match a new request.
class ServiceClient : public QObject {
    Q_OBJECT

public:
    explicit ServiceClient(QObject* parent = nullptr);
    ~ServiceClient() override;

    // Blocks up to timeoutMs; on failure error says why: a path no socket
    // can have, no service listening there, or the socket's own text.
    bool Connect(const QString& endpoint, int timeoutMs, QString* error);
    // The last Connect found no socket at its path, or no one listening on it.
    bool FoundNoService() const;
    void Disconnect();
    bool IsConnected() const;
    // A call is waiting for its answer (further down the stack).
    bool Waiting() const { return waitDepth > 0; }

    QFuture<Response> Submit(const QString& method, const QJsonObject& params,
                             std::optional<quint64> expectedRevision, QString* id);
    QFuture<Response> Send(const QString& method, const QJsonObject& params = {},
                           std::optional<quint64> expectedRevision = std::nullopt);
    // A request whose frame the caller encodes itself (a large one, off the
    // window's thread): the id to put in it, then the frame under that id.
    QString ReserveId();
    QFuture<Response> SendFrame(const QString& id, const QByteArray& frame);
    // Waits in a local event loop, so the window keeps painting and timers,
    // events and nested calls run meanwhile; the user's input waits until
    // the answer is in, so no click starts a change from a copy that the
    // answer is about to replace.
    Response Call(const QString& method, const QJsonObject& params = {},
                  std::optional<quint64> expectedRevision = std::nullopt, int timeoutMs = 10000);
    // As Call, but a request left unanswered at timeoutMs stays among the
    // pending ones: the service's answer, should it still come, completes
    // *request (the caller's to watch), and a lost connection fails it.
    Response CallKeepingOpen(const QString& method, const QJsonObject& params, int timeoutMs,
                             QFuture<Response>* request);
    // As Call, but an answer's result "protocols" array comes undecoded, in
    // protocolsText, for a caller that decodes only the entries it has not
    // seen yet.
    Response CallWithProtocolsText(const QString& method, int timeoutMs);

    // Completes every waiting request with connection_lost and message.
    void FailPending(const QString& message);

signals:
    void eventReceived(QString name, QJsonObject data);
    void connectionLost();

private:
    // The answer, or a time-out after timeoutMs; the request stays pending
    // then only when keepOpen.
    Response Wait(QFuture<Response> future, const QString& id, int timeoutMs, bool keepOpen = false);
    std::optional<Message> Parse(const QByteArray& payload);
    void OnReadyRead();
    void OnDisconnected();

    std::unique_ptr<QLocalSocket> socket;
    FrameDecoder decoder;
    quint64 nextId = 1;
    bool foundNoService = false;
    // Above 0 while frames are being handed out (events may call back in).
    int readDepth = 0;
    int waitDepth = 0;
    QHash<QString, std::shared_ptr<QPromise<Response>>> pending;
    // Of the pending requests, those answered with protocolsText.
    QSet<QString> protocolsTextIds;
};

// One connection attempt of up to timeoutMs; a path no socket can have is
// Absent without one.
ServiceAvailability ProbeService(const QString& endpoint, int timeoutMs);
// Probes every 250 ms until the service answers, is found absent (and
// stillStarting, when set, does not say it is on its way) or timeoutMs passed.
ServiceAvailability WaitForService(const QString& endpoint, int timeoutMs,
                                   const std::function<bool()>& stillStarting);

}  // namespace ipc

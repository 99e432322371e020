#include "service_server.h"

#include "log_manager.h"
#include "off_thread.h"
#include "protocol_manager.h"
#include "response_frame.h"
#include "runtime_controller.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <sys/stat.h>

namespace ipc {

namespace {

constexpr qint64 kMiB = 1048576;
constexpr qint64 kMostUnwrittenBeforeDroppingEvents = 262144;
// Answers a connection leaves unread: room for two of the largest.
constexpr qint64 kMostUnreadPerConnection = 8 * kMiB;
// What the socket itself is given to write at a time; the rest of the
// answers waits as the pieces they share with others.
constexpr qint64 kSocketWriteBufferBytes = 131072;
// What the socket itself may take in from the kernel ahead of the frame
// being read; beyond it the sender meets the kernel's buffer.
constexpr qint64 kSocketReadBufferBytes = 16384;
// What it may take in at a time of a frame whose share is granted: those
// bytes are counted already, and a 3 MB request read 16 KiB per turn of the
// event loop cost the main thread 200 turns.
constexpr qint64 kGrantedFrameReadBytes = 262144;
// A frame up to this size is read whatever the shares of held bytes hold,
// so that a short request (a status, a health check) always gets through: a
// connection holds one frame at a time, so together they cost at most
// 64 x 16 KiB.
constexpr qsizetype kSmallFrameBytes = 16384;
// How long a connection may wait over its share of held bytes before it is
// closed.
constexpr int kMostOverShareMs = 10000;
// How long a stop waits for a sign-in that the account service has not
// answered yet; the stop is carried out within 15 s.
constexpr int kMostSignInWaitWhenStopping = 10000;

// Places for connections: 16 a user; read-role callers together 32, with
// operators 48, so that 16 are always left for administrators and 16 more
// for operators and administrators.
constexpr CallerShares::Limits kPlaces{64, 16, 32, 48};
// Bytes held for callers (answers waiting to be read, requests read and not
// yet handled), shared out the same way, so that whatever callers send and
// leave unread the service holds at most 64 MiB for them and an
// administrator still finds room.
constexpr CallerShares::Limits kHeldBytes{64 * kMiB, 16 * kMiB, 32 * kMiB, 48 * kMiB};
// Of those, requests may take three quarters of each share, so that however
// many unfinished requests callers hold, answers still find room.
constexpr CallerShares::Limits kHeldRequestBytes{48 * kMiB, 12 * kMiB, 24 * kMiB, 36 * kMiB};

// Requests from this size on are parsed off the main thread. A reader's
// cannot change anything and takes no turn among the changes; readers' are
// parsed one at a time, as parsing one may take several times its size.
constexpr qsizetype kParsedOffThreadBytes = 262144;

// A request that may change something, and so waits for its turn.
bool IsChange(const QString& method)
{
    return ipc::RequiredRole(method).value_or(ipc::Role::Read) > ipc::Role::Read;
}

// A read that gives copies of the protocols with the revision they are at.
// A change is made in memory before it is saved and given its revision:
// read in between, a protocol carries the change under the revision before
// it, and a save from that copy is refused as if someone else had changed
// it since. Such reads take their turn among the changes.
bool ReadsRevisionedCopies(const QString& method)
{
    return method == QLatin1String("protocols.list") || method == QLatin1String("configuration.get");
}

// True when nothing lies at path, or a socket does (left by an earlier run).
bool OnlyASocketInTheWay(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return true;
    return S_ISSOCK(status.st_mode);
}

}  // namespace

ServiceServer::ServiceServer(runtime::RuntimeController& controller, AuthorizationPolicy policy,
                             QObject* parent)
    : QObject(parent), controller(controller), policy(std::move(policy)), places(kPlaces),
      heldBytes(kHeldBytes), heldRequestBytes(kHeldRequestBytes)
{
    // All access is decided by roles, so the socket admits everyone.
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    signInTimer.setSingleShot(true);
    connect(&server, &QLocalServer::newConnection, this, &ServiceServer::AcceptConnections);
    connect(&signInTimer, &QTimer::timeout, this, &ServiceServer::OnSignInTimeout);
    connect(&controller, &runtime::RuntimeController::configurationRevisionChanged, this,
            &ServiceServer::PublishConfigurationChanged);
    connect(&controller.Auth(), &AuthHandler::SignOutUser, this, &ServiceServer::PublishSignedOut);
    connect(&controller, &runtime::RuntimeController::saveEnded, this, &ServiceServer::GiveChangesTurnsLater);
    connect(&controller, &runtime::RuntimeController::sessionRestored, this,
            [this] { PublishEvent({QStringLiteral("auth.sessionEstablished"), {}}); });
    connect(&controller, &runtime::RuntimeFacade::sessionRestoreStateChanged, this, [this] {
        PublishEvent({QStringLiteral("auth.restoreState"),
                      {{QStringLiteral("state"), this->controller.SessionRestoreState()}}});
    });
    connect(controller.Protocols(), &ProtocolManager::ProtocolStatusChanged, this,
            [this](const QString& name, const QString& status, bool userRequested) {
                ++listingGeneration;
                QJsonObject data{{QStringLiteral("name"), name},
                                 {QStringLiteral("status"), status},
                                 {QStringLiteral("userRequested"), userRequested}};
                // Why it failed, for the window to say what the log says.
                const auto instance = this->controller.Protocols()->Instances().value(name);
                const QString reason = instance ? instance->KnownFailure() : QString();
                if (!reason.isEmpty())
                    data.insert(QStringLiteral("reason"), reason);
                PublishEvent({QStringLiteral("protocol.status"), data});
            });
}

ServiceServer::~ServiceServer()
{
    Close();
}

bool ServiceServer::Listen(const QString& endpoint, QString* error)
{
    if (server.isListening())
        return true;
    if (!OnlyASocketInTheWay(endpoint)) {
        if (error)
            *error = QStringLiteral("the path holds a file that is not a socket");
        return false;
    }
    QLocalServer::removeServer(endpoint);
    if (server.listen(endpoint))
        return true;
    if (error)
        *error = server.errorString();
    return false;
}

bool ServiceServer::Adopt(qintptr listeningDescriptor, QString* error)
{
    if (server.listen(listeningDescriptor))
        return true;
    if (error)
        *error = server.errorString();
    return false;
}

QString ServiceServer::ServerName() const
{
    return server.fullServerName();
}

void ServiceServer::SetPeerIdentityReader(std::function<PeerIdentity(qintptr)> reader)
{
    Q_ASSERT(reader);
    peerIdentityReader = std::move(reader);
}

void ServiceServer::AcceptConnections()
{
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        if (stopAsked) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        if (!Identify(*connection)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Places are shared out by user and role, so connections that read-role
        // users hold never keep an operator or an administrator out.
        const CallerShares::Refusal refusal = places.TryTake(connection->peer.uid, connection->role);
        if (refusal != CallerShares::Refusal::None) {
            RefusePlace(socket, *connection, refusal);
            continue;
        }
        // Bytes are taken in only as a caller's share allows; the socket's
        // own buffer is kept small so that the rest waits in the kernel's.
        socket->setReadBufferSize(kSocketReadBufferBytes);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrom(socket); });
        connect(socket, &QLocalSocket::bytesWritten, this, [this, socket] {
            if (const std::shared_ptr<Connection> written = connections.value(socket)) {
                Pump(*written);
                CountWritten(*written);
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { OnDisconnected(socket); });
        connection->idleTimer.setSingleShot(true);
        connection->idleTimer.setInterval(idleTimeoutMs);
        connect(&connection->idleTimer, &QTimer::timeout, this, [this, socket] { CloseIfIdle(socket); });
        connection->overShareTimer.setSingleShot(true);
        connection->overShareTimer.setInterval(kMostOverShareMs);
        connect(&connection->overShareTimer, &QTimer::timeout, this, [this, socket] { CloseIfOverShare(socket); });
        connection->unreadTimer.setSingleShot(true);
        connection->unreadTimer.setInterval(unreadTimeoutMs);
        connect(&connection->unreadTimer, &QTimer::timeout, this, [this, socket] { CloseIfUnread(socket); });
        connections.insert(socket, connection);
        ReadFrom(socket);
    }
}

bool ServiceServer::Identify(Connection& connection)
{
    connection.peer = peerIdentityReader(connection.socket->socketDescriptor());
    connection.role = policy.RoleFor(connection.peer);
    connection.identified = true;
    if (connection.role != Role::None)
        return true;
    LogPeerError(connection.peer, QStringLiteral("Rejected a local connection with no role"),
                 QStringLiteral("pid=%1 uid=%2").arg(connection.peer.pid).arg(connection.peer.uid),
                 QStringLiteral("[%1 more refused connections from uid %2]"));
    return false;
}

void ServiceServer::RefusePlace(QLocalSocket* socket, const Connection& connection, CallerShares::Refusal refusal)
{
    const CallerShares::Limits& limits = places.Bounds();
    QString reason;
    if (refusal == CallerShares::Refusal::OwnShare)
        reason = QStringLiteral("this user holds all %1 of its connections").arg(limits.perUid);
    else if (refusal == CallerShares::Refusal::Total)
        reason = QStringLiteral("all %1 connections of the service are taken").arg(limits.total);
    else if (connection.role == Role::Read)
        reason = QStringLiteral("read-role callers hold all %1 of their connections").arg(limits.readRole);
    else
        reason = QStringLiteral("read-role and operator callers hold all %1 of their connections")
                     .arg(limits.belowAdministrator);
    const PeerIdentity& peer = connection.peer;
    LogPeerError(peer, QStringLiteral("Refused a local connection for want of a place"),
                 QStringLiteral("pid=%1 uid=%2: %3").arg(peer.pid).arg(peer.uid).arg(reason),
                 QStringLiteral("[%1 more connections refused for want of a place from uid %2]"));
    refused.Refuse(socket, peer.uid, reason);
}

void ServiceServer::LogPeerError(const PeerIdentity& peer, const QString& message, const QString& details,
                                 const QString& heldBack)
{
    const RepeatLimiter::Verdict verdict = peerErrors.Check(QString::number(peer.uid) + QLatin1Char(' ') + message);
    if (!verdict.show)
        return;
    LogManager* log = LogManager::Instance();
    if (verdict.suppressed > 0)
        log->logError(QStringLiteral("Application"), QStringLiteral("IPC"),
                      heldBack.arg(verdict.suppressed).arg(peer.uid), QString(), QString());
    log->logError(QStringLiteral("Application"), QStringLiteral("IPC"), message, QString(), details);
}

void ServiceServer::ReadFrom(QLocalSocket* socket)
{
    const std::shared_ptr<Connection> connection = connections.value(socket);
    if (!connection || !connection->identified || connection->paused || stopAsked)
        return;
    connection->idleTimer.start();
    while (true) {
        std::optional<QByteArray> payload = std::exchange(connection->heldRequest, std::nullopt);
        const bool itsTurn = payload.has_value();
        if (!itsTurn) {
            ReadInput(connection);
            payload = connection->decoder.Next();
        }
        if (!payload) {
            if (connection->decoder.Failed()) {
                const PeerIdentity& peer = connection->peer;
                LogPeerError(peer, QStringLiteral("Closed a local connection that sent an oversized frame"),
                             QStringLiteral("pid=%1 uid=%2 length=%3 limit=%4")
                                 .arg(peer.pid)
                                 .arg(peer.uid)
                                 .arg(connection->decoder.RefusedLength())
                                 .arg(kMaxFrameBytes),
                             QStringLiteral("[%1 more oversized frames from uid %2]"));
                socket->abort();
            }
            return;
        }
        const qint64 frameBytes = kFrameHeaderBytes + payload->size();
        const bool large = payload->size() >= kParsedOffThreadBytes;
        ErrorInfo error;
        std::optional<Message> message = TakeRequest(connection, *payload, itsTurn, &error);
        payload.reset();
        // A request waiting for its turn stays counted; once parsed it is
        // not, and its connection is not read while it is handled.
        if (!connections.contains(socket) || connection->paused)
            return;
        ReleaseInput(*connection, frameBytes);
        if (message && message->request) {
            Handle(connection, *message->request);
            if (large)
                runtime::ReleaseOffThread(std::exchange(message, std::nullopt));
            if (!connections.contains(socket) || connection->closing || connection->paused)
                return;
            continue;
        }
        if (message)
            error = {QStringLiteral("invalid_request"), QStringLiteral("expected a request")};
        Response refusal;
        refusal.error = error;
        Send(*connection, ResponseFrame(refusal), refusal);
        if (connection->paused)
            return;
    }
}

void ServiceServer::ReadInput(const std::shared_ptr<Connection>& connection)
{
    QLocalSocket* socket = connection->socket;
    FrameDecoder& decoder = connection->decoder;
    while (true) {
        const qint64 wanted = std::min<qint64>(decoder.Wanted(), socket->bytesAvailable());
        if (wanted <= 0)
            break;
        // A large frame's share is taken whole once its length is known, so
        // that a frame that got one is read to its end and none is left
        // half read for want of room.
        const qint64 frameBytes = decoder.Buffered() + decoder.Wanted();
        if (frameBytes > kFrameHeaderBytes + kSmallFrameBytes && connection->inputCounted == 0 &&
            !TakeInput(*connection, frameBytes)) {
            if (!connection->overShareTimer.isActive())
                connection->overShareTimer.start();
            if (!std::exchange(connection->listedOverShare, true))
                overShare.append(connection);
            return;
        }
        if (decoder.ReadFrom(*socket, wanted) <= 0)
            break;
    }
    connection->overShareTimer.stop();
    const qint64 rest = decoder.Wanted();
    socket->setReadBufferSize(connection->inputCounted > 0 && rest > kSocketReadBufferBytes
                                  ? std::min(rest, kGrantedFrameReadBytes)
                                  : kSocketReadBufferBytes);
}

bool ServiceServer::TakeInput(Connection& connection, qint64 bytes)
{
    const quint32 uid = connection.peer.uid;
    if (std::min(heldBytes.Room(uid, connection.role), heldRequestBytes.Room(uid, connection.role)) < bytes)
        return false;
    heldBytes.TryTake(uid, connection.role, bytes);
    heldRequestBytes.TryTake(uid, connection.role, bytes);
    connection.inputCounted += bytes;
    return true;
}

void ServiceServer::ReleaseInput(Connection& connection, qint64 bytes)
{
    bytes = std::min(bytes, connection.inputCounted);
    if (bytes <= 0)
        return;
    heldBytes.Release(connection.peer.uid, connection.role, bytes);
    heldRequestBytes.Release(connection.peer.uid, connection.role, bytes);
    connection.inputCounted -= bytes;
    ReadOverShareLater();
}

void ServiceServer::CloseIfOverShare(QLocalSocket* socket)
{
    const std::shared_ptr<Connection> connection = connections.value(socket);
    if (!connection)
        return;
    ReadFrom(socket);
    if (!connection->overShareTimer.isActive() || !connections.contains(socket))
        return;
    const PeerIdentity& peer = connection->peer;
    LogPeerError(peer, QStringLiteral("Closed a local connection that stayed over its share of held bytes"),
                 QStringLiteral("pid=%1 uid=%2 held=%3 waiting=%4")
                     .arg(peer.pid)
                     .arg(peer.uid)
                     .arg(connection->inputCounted + connection->unwrittenCounted)
                     .arg(socket->bytesAvailable()),
                 QStringLiteral("[%1 more connections closed over their share from uid %2]"));
    socket->abort();
}

void ServiceServer::ReadOverShareLater()
{
    if ((overShare.isEmpty() && unsentAnswers.isEmpty()) || overShareReadScheduled)
        return;
    overShareReadScheduled = true;
    QTimer::singleShot(0, this, [this] {
        overShareReadScheduled = false;
        // Answers already made first: they hold the callers' connections.
        SendUnsent();
        for (const std::weak_ptr<Connection>& listed : std::exchange(overShare, {})) {
            const std::shared_ptr<Connection> connection = listed.lock();
            if (!connection)
                continue;
            connection->listedOverShare = false;
            if (connections.contains(connection->socket))
                ReadFrom(connection->socket);
        }
    });
}

void ServiceServer::GiveTurnsLater(QList<std::weak_ptr<Connection>>& waiting, std::function<bool()> busy)
{
    if (waiting.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, &waiting, busy = std::move(busy)] {
        while (!busy() && !waiting.isEmpty()) {
            const std::shared_ptr<Connection> connection = waiting.takeFirst().lock();
            if (!connection || !connections.contains(connection->socket))
                continue;
            connection->paused = false;
            // Its held request first, then what it sent meanwhile.
            ReadFrom(connection->socket);
        }
    });
}

void ServiceServer::SetConfigurationLoading(bool loading)
{
    const bool loaded = configurationLoading && !loading;
    configurationLoading = loading;
    // Whoever was refused meanwhile, or listed nothing, reads it now.
    if (loaded)
        PublishConfigurationChanged(controller.ConfigurationRevision());
}

void ServiceServer::PublishConfigurationChanged(quint64 revision)
{
    ++listingGeneration;
    PublishEvent({QStringLiteral("configuration.changed"), {{QStringLiteral("revision"), static_cast<double>(revision)}}});
}

bool ServiceServer::ChangesWait() const
{
    return changeInProgress || controller.SaveInProgress();
}

void ServiceServer::GiveChangesTurnsLater()
{
    GiveTurnsLater(heldChanges, [this] { return ChangesWait(); });
}

auto ServiceServer::Dispatching()
{
    ++dispatchDepth;
    return qScopeGuard([this] {
        if (--dispatchDepth > 0)
            return;
        for (QLocalSocket* socket : std::exchange(socketsToDelete, {}))
            socket->deleteLater();
        emit dispatchFinished();
    });
}

void ServiceServer::Handle(const std::shared_ptr<Connection>& connection, const Request& request)
{
    const bool change = IsChange(request.method);
    const auto leave = Dispatching();
    // A change may wait for work off the main thread; meanwhile this
    // connection's later requests, and every other change, wait.
    connection->paused = true;
    changeInProgress = changeInProgress || change;
    std::optional<Response> response = Dispatch(*connection, request);
    // One waiting for its listing stays paused, so that its answers come in
    // order and it waits for one listing at most.
    connection->paused = WaitsToAnswer(*connection);
    if (change) {
        ++listingGeneration;
        changeInProgress = false;
        GiveChangesTurnsLater();
    }
    if (!response)
        return;
    Answer(*connection, request, *response);
    if (response->ok && request.method == QLatin1String("service.stop"))
        emit stopRequested();
}

Response ServiceServer::Failure(const Request& request, const QString& code, const QString& message)
{
    Response response;
    response.id = request.id;
    response.ok = false;
    response.error = {code, message};
    return response;
}

void ServiceServer::CloseIfIdle(QLocalSocket* socket)
{
    const std::shared_ptr<Connection> connection = connections.value(socket);
    if (!connection)
        return;
    // A subscriber waits for events and a caller for its answer (a sign-in,
    // a listing, or a request still being handled), or the service for the
    // caller to read one: none of them is idle.
    if (connection->subscribed || dispatchDepth > 0 || (pendingSignIn && pendingSignIn->socket == socket) ||
        WaitsToAnswer(*connection)) {
        connection->idleTimer.start();
        return;
    }
    socket->abort();
}

void ServiceServer::Send(Connection& connection, const FramePieces& frame, const Response& response)
{
    if (connection.closing || (connection.unsent.isEmpty() && Queue(connection, frame)))
        return;
    // What the caller has not read may be only what this thread has not
    // written yet: several large answers made at once wait for it. A caller
    // that reads gets this one as soon as there is room; one that reads
    // nothing is closed. The response is kept rather than its frame: a
    // listing's text is shared with every other caller of that listing.
    connection.unsent.append(response);
    connection.paused = true;
    if (connection.unsent.size() > 1)
        return;
    connection.unreadTimer.start();
    unsentAnswers.append(connections.value(connection.socket));
}

void ServiceServer::SendUnsent()
{
    for (const std::weak_ptr<Connection>& listed : std::exchange(unsentAnswers, {})) {
        const std::shared_ptr<Connection> connection = listed.lock();
        if (!connection || !connections.contains(connection->socket))
            continue;
        while (!connection->unsent.isEmpty()) {
            Response response = connection->unsent.constFirst();
            if (!Queue(*connection, ResponseFrame(response)))
                break;
            connection->unsent.removeFirst();
        }
        if (!connection->unsent.isEmpty()) {
            unsentAnswers.append(connection);
            continue;
        }
        connection->unreadTimer.stop();
        connection->paused = WaitsToAnswer(*connection);
        if (!connection->paused)
            ResumeLater(connection);
    }
}

void ServiceServer::CloseIfUnread(QLocalSocket* socket)
{
    const std::shared_ptr<Connection> connection = connections.value(socket);
    if (!connection || connection->unsent.isEmpty() || connection->closing)
        return;
    connection->closing = true;
    const PeerIdentity& peer = connection->peer;
    LogPeerError(peer, QStringLiteral("Closed a local connection that left its answers unread"),
                 QStringLiteral("pid=%1 uid=%2 unread=%3 answer=%4")
                     .arg(peer.pid)
                     .arg(peer.uid)
                     .arg(Unwritten(*connection))
                     .arg(ResponseFrame(connection->unsent.first()).size),
                 QStringLiteral("[%1 more connections closed with answers unread from uid %2]"));
    socket->abort();
}

void ServiceServer::ResumeLater(const std::shared_ptr<Connection>& connection)
{
    QTimer::singleShot(0, this, [this, resumed = std::weak_ptr<Connection>(connection)] {
        if (const std::shared_ptr<Connection> connection = resumed.lock();
            connection && connections.contains(connection->socket))
            ReadFrom(connection->socket);
    });
}

bool ServiceServer::Queue(Connection& connection, const FramePieces& frame)
{
    CountWritten(connection);
    if (connection.unwrittenCounted + frame.size > kMostUnreadPerConnection ||
        heldBytes.TryTake(connection.peer.uid, connection.role, frame.size) != CallerShares::Refusal::None)
        return false;
    connection.unwrittenCounted += frame.size;
    connection.output.append(frame.pieces);
    connection.outputBytes += frame.size;
    Pump(connection);
    CountWritten(connection);
    return true;
}

void ServiceServer::Pump(Connection& connection)
{
    if (connection.pumping)
        return;
    connection.pumping = true;
    QLocalSocket* socket = connection.socket;
    while (true) {
        while (!connection.output.isEmpty() && socket->bytesToWrite() < kSocketWriteBufferBytes) {
            const QByteArray& piece = connection.output.constFirst();
            const qint64 bytes = std::min<qint64>(piece.size() - connection.outputOffset,
                                                  kSocketWriteBufferBytes - socket->bytesToWrite());
            socket->write(piece.constData() + connection.outputOffset, bytes);
            connection.outputOffset += bytes;
            connection.outputBytes -= bytes;
            if (connection.outputOffset == piece.size()) {
                connection.output.removeFirst();
                connection.outputOffset = 0;
            }
        }
        // Written now rather than on the next turn of the event loop: a round
        // trip then costs the client one wake-up instead of two.
        socket->flush();
        // Once the kernel takes no more, the socket's next written bytes
        // bring the rest.
        if (connection.output.isEmpty() || socket->bytesToWrite() > 0)
            break;
    }
    connection.pumping = false;
}

qint64 ServiceServer::Unwritten(const Connection& connection)
{
    return connection.outputBytes + connection.socket->bytesToWrite();
}

void ServiceServer::CountWritten(Connection& connection)
{
    const qint64 unwritten = Unwritten(connection);
    if (unwritten >= connection.unwrittenCounted)
        return;
    heldBytes.Release(connection.peer.uid, connection.role, connection.unwrittenCounted - unwritten);
    connection.unwrittenCounted = unwritten;
    // The caller reads: its answers waiting for room are not left unread.
    for (const std::weak_ptr<Connection>& listed : std::as_const(unsentAnswers)) {
        if (const std::shared_ptr<Connection> waiting = listed.lock(); waiting && waiting->peer.uid == connection.peer.uid)
            waiting->unreadTimer.start();
    }
    ReadOverShareLater();
}

void ServiceServer::ReleaseShares(Connection& connection)
{
    places.Release(connection.peer.uid, connection.role);
    heldBytes.Release(connection.peer.uid, connection.role, connection.unwrittenCounted + connection.inputCounted);
    heldRequestBytes.Release(connection.peer.uid, connection.role, connection.inputCounted);
    connection.unwrittenCounted = 0;
    connection.inputCounted = 0;
    connection.overShareTimer.stop();
    ReadOverShareLater();
}

void ServiceServer::PublishEvent(const Event& event)
{
    const QByteArray frame = EncodeFrame(ToJson(event));
    const bool tooLarge = AboveFrameLimit(frame);
    for (const std::shared_ptr<Connection>& connection : std::as_const(connections)) {
        if (!connection->subscribed)
            continue;
        if (tooLarge || Unwritten(*connection) > kMostUnwrittenBeforeDroppingEvents) {
            ++connection->droppedEvents;
            continue;
        }
        // An event that finds no room among the unread answers is dropped
        // and counted as well; the subscriber stays.
        if (connection->droppedEvents > 0) {
            if (!Queue(*connection, FramePieces::Whole(EncodeFrame(ToJson(Event{
                                        QStringLiteral("events.dropped"),
                                        {{QStringLiteral("count"), connection->droppedEvents}}}))))) {
                ++connection->droppedEvents;
                continue;
            }
            connection->droppedEvents = 0;
        }
        if (!Queue(*connection, FramePieces::Whole(frame)))
            ++connection->droppedEvents;
    }
}

void ServiceServer::PublishSignedOut()
{
    PublishEvent({QStringLiteral("auth.signedOut"), {}});
}

void ServiceServer::Audit(const Connection& connection, const Request& request, const Response& response)
{
    AuditRecord record;
    record.time = QDateTime::currentDateTimeUtc();
    record.requestId = request.id;
    record.method = request.method;
    record.outcome = response.ok ? QStringLiteral("ok") : response.error.code;
    record.role = RoleName(connection.role);
    record.pid = connection.peer.pid;
    record.uid = connection.peer.uid;
    record.sid = connection.peer.sid;
    record.configurationRevision = controller.ConfigurationRevision();
    // Successful reads are too frequent to log; everything else is.
    if (!(response.ok && RequiredRole(request.method) == Role::Read))
        LogManager::Instance()->logProtocolStatusChanged(QStringLiteral("IPC"), QStringLiteral("Service"),
                                                         AuditLine(record));
    emit auditRecorded(record);
}

void ServiceServer::OnDisconnected(QLocalSocket* socket)
{
    if (pendingSignIn && pendingSignIn->socket == socket)
        CancelSignIn();
    if (const std::shared_ptr<Connection> connection = connections.take(socket))
        ReleaseShares(*connection);
    DeleteSocketLater(socket);
}

void ServiceServer::DeleteSocketLater(QLocalSocket* socket)
{
    if (dispatchDepth == 0)
        socket->deleteLater();
    else if (!socketsToDelete.contains(socket))
        socketsToDelete.append(socket);
}

void ServiceServer::StopTakingRequests()
{
    if (std::exchange(stopAsked, true))
        return;
    // The sign-in is still answered before the server goes, but is given up
    // sooner when the account service is slow.
    if (pendingSignIn && signInTimer.remainingTime() > kMostSignInWaitWhenStopping)
        signInTimer.start(kMostSignInWaitWhenStopping);
    heldChanges.clear();
    waitingReaderParses.clear();
    overShare.clear();
    for (const std::shared_ptr<Connection>& connection : connections.values()) {
        if (connection->decoder.Buffered() > 0 || connection->heldRequest || connection->inputCounted > 0)
            connection->socket->abort();
    }
}

void ServiceServer::Close()
{
    if (server.isListening())
        PublishEvent({QStringLiteral("service.stopping"), {}});
    server.close();
    refused.Close();
    if (pendingSignIn)
        CancelSignIn();
    for (const std::shared_ptr<Connection>& connection : std::exchange(connections, {})) {
        ReleaseShares(*connection);
        QLocalSocket* socket = connection->socket;
        socket->disconnect(this);
        // Everything still to go is handed to the socket, which writes it
        // before it disconnects.
        for (const QByteArray& piece : std::as_const(connection->output)) {
            const qsizetype handedOver = std::exchange(connection->outputOffset, 0);
            socket->write(piece.constData() + handedOver, piece.size() - handedOver);
        }
        socket->flush();
        socket->disconnectFromServer();
        socket->deleteLater();
    }
}

std::optional<Message> ServiceServer::TakeRequest(const std::shared_ptr<Connection>& connection,
                                                 const QByteArray& payload, bool itsTurn, ErrorInfo* error)
{
    if (itsTurn && connection->heldMessage)
        return std::exchange(connection->heldMessage, std::nullopt);
    const bool large = payload.size() >= kParsedOffThreadBytes;
    std::optional<Message> message;
    if (!large)
        message = ParseMessage(payload, error);
    // A large request of someone who may change things is taken as a change
    // before it is read: it may be one.
    const QString method = message && message->request ? message->request->method : QString();
    const bool takesChangesTurn =
        large ? connection->role > Role::Read : IsChange(method) || ReadsRevisionedCopies(method);
    // Changes and the reads of revisioned copies take turns, and so do
    // readers' large requests: each waits behind the one in progress and
    // those that came before it.
    bool& inProgress = takesChangesTurn ? changeInProgress : readerParseInProgress;
    QList<std::weak_ptr<Connection>>& waiting = takesChangesTurn ? heldChanges : waitingReaderParses;
    const bool busy = takesChangesTurn ? ChangesWait() : inProgress;
    if ((takesChangesTurn || large) && !itsTurn && (busy || !waiting.isEmpty())) {
        connection->heldRequest = payload;
        connection->paused = true;
        waiting.append(connection);
        return std::nullopt;
    }
    if (!large)
        return message;
    const auto reading = Dispatching();
    inProgress = true;
    connection->paused = true;
    runtime::WaitOffThread([&] { message = ParseMessage(payload, error); });
    connection->paused = WaitsToAnswer(*connection);
    // A change's own turn goes on while it is answered.
    inProgress = false;
    if (takesChangesTurn)
        GiveChangesTurnsLater();
    else
        GiveTurnsLater(waitingReaderParses, [this] { return readerParseInProgress; });
    // A reader's copy of the protocols takes its turn among the changes once
    // it is known to be one, as a small one did before it was parsed: taken
    // in the middle of a change, it would show the change under the
    // revision before it.
    if (!takesChangesTurn && message && message->request && ReadsRevisionedCopies(message->request->method) &&
        (ChangesWait() || !heldChanges.isEmpty())) {
        connection->heldRequest = payload;
        connection->heldMessage = std::move(message);
        connection->paused = true;
        heldChanges.append(connection);
        return std::nullopt;
    }
    return message;
}

}  // namespace ipc

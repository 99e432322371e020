#pragma once

#include "audit_record.h"
#include "authorization_policy.h"
#include "caller_shares.h"
#include "frame_codec.h"
#include "ipc_messages.h"
#include "log_range_reader.h"
#include "peer_identity.h"
#include "protocol_listing.h"
#include "protocol_revisions.h"
#include "refused_connections.h"
#include "response_frame.h"
#include "repeat_limiter.h"

#include <QHash>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace runtime {
class RuntimeController;
}

namespace ipc {

// The required role of a method, or nothing for a method the service lacks.
std::optional<Role> RequiredRole(const QString& method);
// Every method the service answers, each with its required role.
QStringList KnownMethods();

// The service's end of the channel: gives each local connection a role from
// its credentials, answers requests against the runtime controller, audits
// every answer and pushes runtime events to subscribers. Lives on the thread
// of the controller; no locking.
class ServiceServer : public QObject {
    Q_OBJECT

public:
    ServiceServer(runtime::RuntimeController& controller, AuthorizationPolicy policy,
                  QObject* parent = nullptr);
    ~ServiceServer() override;

    // Removes a socket left at endpoint by an earlier run, never another kind
    // of file; false with the reason in error.
    bool Listen(const QString& endpoint, QString* error);
    // Serves a listening socket the service manager bound and handed over;
    // its file is neither created nor removed here.
    bool Adopt(qintptr listeningDescriptor, QString* error);
    // Tells every subscriber the service is stopping ("service.stopping"),
    // so that a window tells a stop from a crash, then closes every
    // connection after its answers.
    void Close();
    // From a stop's request on, whatever callers send is no longer taken
    // in: nothing more is read, and a connection whose request is still
    // being read, parsed or waits for its turn is closed with it. Requests
    // being answered are answered, a sign-in within 10 s at most, so that a
    // stop waits for those alone.
    void StopTakingRequests();
    QString ServerName() const;
    // Requests being answered right now, a sign-in waiting for the account
    // service included; a stop waits until it is 0, so the caller gets its
    // answer before the server goes.
    int DispatchDepth() const { return dispatchDepth + (pendingSignIn ? 1 : 0); }
    void SetPeerIdentityReader(std::function<PeerIdentity(qintptr)> reader);
    // How long a sign-in may wait for the account service (30 s unless a test
    // program shortens it).
    void SetSignInTimeoutMs(int timeoutMs) { signInTimeoutMs = timeoutMs; }
    // How long a connection may stay silent before it is closed (60 s unless
    // a test shortens it); applies to connections accepted afterwards.
    void SetIdleTimeoutMs(int timeoutMs) { idleTimeoutMs = timeoutMs; }
    // How long an answer may wait for room while its caller reads nothing
    // before the connection is closed (10 s unless a test shortens it);
    // applies to connections accepted afterwards.
    void SetUnreadTimeoutMs(int timeoutMs) { unreadTimeoutMs = timeoutMs; }
    // While the service has not yet loaded its configuration (it restores
    // the account session first, and answers meanwhile), the methods on the
    // configuration and its protocols are refused: the live set is still
    // empty. Ending it tells subscribers to read the configuration again.
    void SetConfigurationLoading(bool loading);

signals:
    void auditRecorded(ipc::AuditRecord record);
    void stopRequested();
    void dispatchFinished();
    // A caller signed the service out: every protocol was asked to
    // disconnect, and they stay down until an account signs in again.
    void protocolsStoppedBySignOut();

private:
    struct Connection {
        QLocalSocket* socket = nullptr;
        FrameDecoder decoder;
        PeerIdentity peer;
        Role role = Role::None;
        bool identified = false;
        bool subscribed = false;
        // While one of its requests is read off the main thread, waits behind
        // another change or is being answered: its later requests wait too,
        // so that its answers come in order.
        bool paused = false;
        // The request waiting for its turn among the changes, and, when it
        // was parsed before its turn was known, what it reads as.
        std::optional<QByteArray> heldRequest;
        std::optional<Message> heldMessage;
        // Its listing is being written; it is answered once it is.
        bool awaitingListing = false;
        // Answers its caller's share had no room for, in order: they wait,
        // with the connection, until the caller has read enough of what it
        // was sent (one, unless an answer made later, such as a log
        // query's, came while the connection waited).
        QList<Response> unsent;
        // Runs while an answer waits unsent and the caller reads nothing;
        // closes the connection when it fires.
        QTimer unreadTimer;
        int droppedEvents = 0;
        // Bytes of answers and events not yet written, as counted against
        // the shares of held bytes.
        qint64 unwrittenCounted = 0;
        // Answers and events not yet handed to the socket, in pieces shared
        // with whatever else holds them: the socket is given a little at a
        // time, as it writes, so a listing of megabytes is never copied
        // whole into its buffer. outputOffset bytes of the first are handed
        // over already.
        QList<QByteArray> output;
        qsizetype outputOffset = 0;
        qint64 outputBytes = 0;
        bool pumping = false;
        // Bytes of its large frame being read, or of its request waiting for
        // its turn or being parsed, as counted against the same shares (the
        // whole frame from the moment its length is known).
        qint64 inputCounted = 0;
        // Runs while it has sent more than its share lets the service read;
        // closes the connection when it fires.
        QTimer overShareTimer;
        bool listedOverShare = false;
        // Closed for leaving its answers unread; nothing more is sent.
        bool closing = false;
        // Restarted by every read; closes the connection when it fires.
        QTimer idleTimer;
    };

    // A snapshot of the live protocols whose listing is being written, or
    // waits for the one being written, and the callers it answers. The
    // snapshot goes to the writer, which lets go of the properties it holds
    // on its own thread: those of protocols an apply replaced meanwhile are
    // the last copies, whose freeing would hold this thread.
    struct PendingListing {
        quint64 generation = 0;
        quint64 revision = 0;
        std::optional<runtime::ListingSnapshot> snapshot;
        QList<std::pair<std::weak_ptr<Connection>, Request>> waiters;
    };

    struct PendingSignIn {
        QLocalSocket* socket = nullptr;
        Request request;
    };

    void AcceptConnections();
    bool Identify(Connection& connection);
    // Turns away an identified caller the connection places have no room
    // for, telling it why.
    void RefusePlace(QLocalSocket* socket, const Connection& connection, CallerShares::Refusal refusal);
    void ReadFrom(QLocalSocket* socket);
    // Reads what the frame being put together still lacks, once the
    // caller's share of held bytes has room for the whole frame (a small
    // frame whatever the shares hold). A connection left with bytes it
    // may not take is over its share: it is not read further, so the
    // kernel's buffer pushes back on the sender, until room is given back or
    // it stays over for too long and is closed.
    void ReadInput(const std::shared_ptr<Connection>& connection);
    // Gives back bytes of the share counted for a connection's input.
    void ReleaseInput(Connection& connection, qint64 bytes);
    // Takes bytes of the shares of held bytes for a connection's input;
    // false, with nothing taken, when they have no room for all of it.
    bool TakeInput(Connection& connection, qint64 bytes);
    void CloseIfOverShare(QLocalSocket* socket);
    // Reads again, on the next turn of the event loop, from the connections
    // that were over their share, as room among the held bytes came back.
    void ReadOverShareLater();
    // On the next turn of the event loop, gives the connections in waiting
    // their turns, in order, while none is in progress (busy is false).
    void GiveTurnsLater(QList<std::weak_ptr<Connection>>& waiting, std::function<bool()> busy);
    // Whether a change must wait: another is in progress, or the runtime
    // is saving off the main thread, which no change may overtake.
    bool ChangesWait() const;
    void GiveChangesTurnsLater();
    void Handle(const std::shared_ptr<Connection>& connection, const Request& request);
    // Counts a request being read or answered until the guard goes: sockets
    // closed meanwhile are deleted, and dispatchFinished emitted, once none is.
    auto Dispatching();
    // The request in payload, parsed off the main thread when it is large
    // (the main thread meanwhile answers everyone else); nothing, with the
    // connection paused, when it may change something while another change
    // is in progress or waiting, or is a reader's large one while another
    // is parsed or waiting: it then waits for its turn.
    std::optional<Message> TakeRequest(const std::shared_ptr<Connection>& connection, const QByteArray& payload,
                                       bool itsTurn, ErrorInfo* error);
    std::optional<Response> Dispatch(Connection& connection, const Request& request);
    std::optional<Response> QueryLogs(Connection& connection, const Request& request);
    // protocols.list: answered once its listing is written, off the main
    // thread; callers whose turn comes while nothing changed since the last
    // snapshot share its listing.
    std::optional<Response> ListProtocols(Connection& connection, const Request& request);
    PendingListing NewListing();
    void WriteListing();
    void OnListingWritten(const QByteArray& protocols);
    // Audits a response and sends it to the connection, if it is still there.
    void Answer(Connection& connection, const Request& request, Response& response);
    static Response Failure(const Request& request, const QString& code, const QString& message);
    void CloseIfIdle(QLocalSocket* socket);
    // An error line about a peer's connection, written unless the same line
    // for the same user was written within the repeat limiter's window; the
    // lines held back are counted (heldBack: %1 the count, %2 the uid) on a
    // line of their own before the next one shown.
    void LogPeerError(const PeerIdentity& peer, const QString& message, const QString& details,
                      const QString& heldBack);
    // Writes an answer (frame, of response); one that its caller's share has
    // no room for waits unsent, and the connection is read no further,
    // until the caller has read enough, or is closed if it reads nothing
    // for too long.
    void Send(Connection& connection, const FramePieces& frame, const Response& response);
    // Sends the answers that waited for room, now that some came back.
    void SendUnsent();
    void CloseIfUnread(QLocalSocket* socket);
    // Reads on from a connection, on the next turn of the event loop.
    void ResumeLater(const std::shared_ptr<Connection>& connection);
    // Whether a connection waits for its listing or for room for its
    // answers, and is read no further meanwhile.
    static bool WaitsToAnswer(const Connection& connection)
    {
        return connection.awaitingListing || !connection.unsent.isEmpty();
    }
    // Writes frame when it fits the connection's and the caller's shares of
    // held bytes; false (nothing written) otherwise.
    bool Queue(Connection& connection, const FramePieces& frame);
    // Hands the socket what it may take of the connection's output.
    void Pump(Connection& connection);
    // Bytes of answers and events not yet written to the kernel.
    static qint64 Unwritten(const Connection& connection);
    // Gives back the share of what the socket has written since.
    void CountWritten(Connection& connection);
    void ReleaseShares(Connection& connection);
    void PublishConfigurationChanged(quint64 revision);
    void PublishEvent(const Event& event);
    void PublishSignedOut();
    void Audit(const Connection& connection, const Request& request, const Response& response);
    void OnDisconnected(QLocalSocket* socket);
    void DeleteSocketLater(QLocalSocket* socket);

    void SignInThenRespond(QLocalSocket* socket, const Request& request);
    void OnSignInReply(const QString& reply);
    void OnSignInTimeout();
    void CompleteSignIn(Response response);
    void CancelSignIn();

    runtime::RuntimeController& controller;
    AuthorizationPolicy policy;
    QLocalServer server;
    // Declared after the server whose sockets it keeps, so it goes first.
    RefusedConnections refused;
    QHash<QLocalSocket*, std::shared_ptr<Connection>> connections;
    CallerShares places;
    // Bytes held for callers: answers not yet read and requests not yet
    // handled.
    CallerShares heldBytes;
    // The part of heldBytes that requests may take.
    CallerShares heldRequestBytes;
    RepeatLimiter peerErrors;
    int idleTimeoutMs = 60000;
    int unreadTimeoutMs = 10000;
    int dispatchDepth = 0;
    // Changes are made one at a time, in the order they came: one that comes
    // while another is in progress or waiting, or while the runtime saves,
    // waits here, with its connection.
    bool changeInProgress = false;
    QList<std::weak_ptr<Connection>> heldChanges;
    // From the start until the configuration's first load (SetConfigurationLoading).
    bool configurationLoading = false;
    // A reader's large request is parsed off the main thread one at a time;
    // the others wait here, their connections with them.
    bool readerParseInProgress = false;
    QList<std::weak_ptr<Connection>> waitingReaderParses;
    // Connections over their share of held bytes, read again as room comes
    // back, and those whose answer waits for room.
    QList<std::weak_ptr<Connection>> overShare;
    QList<std::weak_ptr<Connection>> unsentAnswers;
    bool overShareReadScheduled = false;
    QList<QLocalSocket*> socketsToDelete;
    std::function<PeerIdentity(qintptr)> peerIdentityReader = ReadPeerIdentity;
    std::optional<PendingSignIn> pendingSignIn;
    ProtocolRevisions protocolRevisions;
    // Counts the changes made and the states protocols reported: a listing
    // written from a snapshot taken at the same count shows the same.
    quint64 listingGeneration = 0;
    std::optional<PendingListing> writingListing;
    std::optional<PendingListing> nextListing;
    // A stop was asked for (StopTakingRequests).
    bool stopAsked = false;
    QMetaObject::Connection signInReplyConnection;
    QTimer signInTimer;
    int signInTimeoutMs = 30000;
    // Last, so that it goes first: reads in progress are cancelled before
    // anything their answers would need.
    LogRangeReader logReader;
};

}  // namespace ipc

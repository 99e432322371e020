// The one sign-in that may wait for the account service at a time: its
// answer goes to the connection that asked, if it is still there; like every
// answer written after its request was handled, through Answer.
#include "service_server.h"

#include "response_frame.h"
#include "runtime_controller.h"

#include <QScopeGuard>

namespace ipc {

void ServiceServer::SignInThenRespond(QLocalSocket* socket, const Request& request)
{
    pendingSignIn = PendingSignIn{socket, request};
    AuthHandler& auth = controller.Auth();
    signInReplyConnection = connect(&auth, &AuthHandler::SignInResponse, this, &ServiceServer::OnSignInReply);
    signInTimer.start(signInTimeoutMs);
    auth.SignUserIn(request.params.value(QStringLiteral("email")).toString(),
                    request.params.value(QStringLiteral("password")).toString());
}

void ServiceServer::OnSignInReply(const QString& reply)
{
    if (!pendingSignIn)
        return;
    if (reply == QLatin1String("USER_AUTENTICATED") && controller.ApplySavedUser()) {
        Response response;
        response.ok = true;
        response.result = {{QStringLiteral("signedIn"), true}};
        CompleteSignIn(response);
        return;
    }
    CompleteSignIn(Failure(pendingSignIn->request, QStringLiteral("rejected"), reply));
}

void ServiceServer::OnSignInTimeout()
{
    disconnect(signInReplyConnection);
    signInTimer.stop();
    controller.Auth().CancelSignIn();
    CompleteSignIn(Failure(pendingSignIn->request, QStringLiteral("rejected"),
                           QStringLiteral("the backend did not answer the sign-in in time")));
}

void ServiceServer::CompleteSignIn(Response response)
{
    disconnect(signInReplyConnection);
    signInTimer.stop();
    const PendingSignIn signIn = *std::exchange(pendingSignIn, std::nullopt);
    response.id = signIn.request.id;
    const auto finished = qScopeGuard([this] {
        if (dispatchDepth == 0)
            emit dispatchFinished();
    });
    const std::shared_ptr<Connection> connection = connections.value(signIn.socket);
    if (!connection)
        return;
    Answer(*connection, signIn.request, response);
}

void ServiceServer::Answer(Connection& connection, const Request& request, Response& response)
{
    const FramePieces frame = ResponseFrame(response);
    Audit(connection, request, response);
    if (connections.contains(connection.socket))
        Send(connection, frame, response);
}

void ServiceServer::CancelSignIn()
{
    disconnect(signInReplyConnection);
    signInTimer.stop();
    controller.Auth().CancelSignIn();
    pendingSignIn.reset();
}

}  // namespace ipc

#include "remote_auth.h"

#include "remote_runtime.h"

#include <QFutureWatcher>

namespace ipc {

RemoteAuth::RemoteAuth(RemoteRuntime& runtime) : runtime(runtime) {}

void RemoteAuth::SignUserIn(const QString& email, const QString& password)
{
    // The service bounds a sign-in itself, so no time-out is put on it here.
    auto* watcher = new QFutureWatcher<Response>(this);
    connect(watcher, &QFutureWatcher<Response>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const Response response = watcher->future().resultCount() > 0 ? watcher->result() : Response{};
        if (response.ok)
            emit SignInResponse(QStringLiteral("USER_AUTENTICATED"));
        else
            emit SignInResponse(response.error.message.isEmpty() ? response.error.code : response.error.message);
    });
    watcher->setFuture(runtime.Send(QStringLiteral("auth.signIn"),
                                    {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}));
}

void RemoteAuth::ResetUserPassword(const QString& email)
{
    runtime.Send(QStringLiteral("auth.resetPassword"), {{QStringLiteral("email"), email}});
}

void RemoteAuth::ClearUserSavedSettings()
{
    if (runtime.ServiceSignedOut())
        return;
    runtime.Command(QStringLiteral("auth.signOut"), {}, QStringLiteral("signing out"),
                    tr("You were signed out after all."));
}

QString RemoteAuth::GetUserId() const
{
    return {};
}

QString RemoteAuth::GetAccessToken() const
{
    return {};
}

}  // namespace ipc

#include "session/session_controller.h"

#include "protocol_manager.h"
#include "runtime_facade.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// A question of its own box (not the shared one): Cancel, also on Escape,
// with the caller's choices added after it. Shown, not run: it deletes
// itself once closed, after answered got the button clicked (none when
// it was closed otherwise).
QMessageBox* OpenQuestion(const QString& name, QMessageBox::Icon icon, const QString& title, const QString& text,
                          const QString& informative)
{
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(name);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(text);
    box->setInformativeText(informative);
    box->addButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void WhenAnswered(QMessageBox* box, QObject* context, std::function<void(QAbstractButton*)> answered)
{
    QObject::connect(
        box, &QDialog::finished, context, [box, answered = std::move(answered)] { answered(box->clickedButton()); },
        Qt::SingleShotConnection);
    box->show();
}

}  // namespace

SessionController::SessionController(runtime::RuntimeFacade& signedIn, Hooks given, QObject* parent)
    : QObject(parent), runtime(signedIn), hooks(std::move(given))
{
    // Known at once, before the first sign-in check answers.
    exportAllowed = runtime.CanExportConfiguration();
    runtime::AuthFacade* session = runtime.Session();
    connect(session, &runtime::AuthFacade::SignInResponse, this, &SessionController::SignInAnswered);
    connect(session, &runtime::AuthFacade::SignOutUser, this, &SessionController::signedOut);
}

void SessionController::LogIn(const QString& email, const QString& password)
{
    runtime.Session()->SignUserIn(email, password);
}

void SessionController::ResetPassword(const QString& email)
{
    runtime.Session()->ResetUserPassword(email);
}

void SessionController::SignInAnswered(const QString& response)
{
    if (response == QLatin1String("USER_AUTENTICATED") && runtime.ApplySavedUser())
        RefreshExportAllowed();
    emit authResponseChanged(response);
}

void SessionController::SetExportAllowed(bool allowed)
{
    if (exportAllowed == allowed)
        return;
    exportAllowed = allowed;
    emit exportAllowedChanged();
}

void SessionController::RefreshExportAllowed()
{
    SetExportAllowed(runtime.CanExportConfiguration());
}

bool SessionController::IsLoggedIn()
{
    if (runtime.HasActiveSession())
        return true;
    const bool restored = runtime.RestoreSession();
    RefreshExportAllowed();
    return restored;
}

void SessionController::AskToSignOutService(std::function<void(bool)> answered)
{
    QMessageBox* box =
        OpenQuestion(QStringLiteral("signOutBox"), QMessageBox::Warning, tr("Log out"),
                     tr("Sign the Korvane service out?"),
                     tr("The background service stops every protocol it runs when it signs out: the plant's traffic "
                        "through Korvane stops until someone signs in again. Its configuration is kept, and the "
                        "protocols start again at the next sign-in."));
    QPushButton* signOut = box->addButton(tr("Sign out and stop protocols"), QMessageBox::DestructiveRole);
    box->setDefaultButton(QMessageBox::Cancel);
    WhenAnswered(box, this, [signOut, answered = std::move(answered)](QAbstractButton* clicked) {
        answered(clicked == signOut);
    });
}

void SessionController::LogOut(std::function<void()> ended)
{
    // The question comes first: a sign-out the user backs out of leaves the
    // protocols connected and the session signed in. The service keeps its
    // protocols (there is nothing to save here); this process's own go with
    // the session.
    const auto goOn = [this, ended](bool signOut) {
        if (signOut)
            SignOut();
        if (ended)
            ended();
    };
    if (runtime.IsAttachedToService())
        AskToSignOutService(goOn);
    else if (runtime.Protocols()->GetProtocolCount() > 0)
        hooks.askToSaveConfiguration(goOn);
    else
        goOn(true);
}

void SessionController::SignOut()
{
    hooks.configurationLeaving();
    // An attached service stops its protocols itself when it signs out: one
    // request, so that an answer that comes late is told as the sign-out
    // the user asked for, not as a stop of every protocol.
    if (!runtime.IsAttachedToService())
        runtime.DisconnectAll();
    runtime.Session()->ClearUserSavedSettings();
    runtime.ClearActiveSession();
    RefreshExportAllowed();
    emit signedOut();
}

void SessionController::AskToLogOut()
{
    if (signOutAsked)
        return;
    signOutAsked = true;
    QMetaObject::invokeMethod(
        this, [this] { LogOut([this] { signOutAsked = false; }); }, Qt::QueuedConnection);
}

void SessionController::RequestQuit()
{
    if (!runtime.IsAttachedToService()) {
        emit quitApp();
        return;
    }
    QMessageBox* box =
        OpenQuestion(QStringLiteral("quitBox"), QMessageBox::Question, tr("Quit Korvane"),
                     tr("Korvane is running as a background service."),
                     tr("Stop service disconnects every protocol and signs out. Keep running closes only this window; "
                        "the service goes on."));
    QPushButton* stop = box->addButton(tr("Stop service"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(tr("Keep running"), QMessageBox::AcceptRole);
    box->setDefaultButton(keep);
    WhenAnswered(box, this, [this, stop, keep](QAbstractButton* clicked) {
        if (clicked == stop) {
            if (hooks.stopService())
                emit quitApp();
        } else if (clicked == keep) {
            emit quitApp();
        }
    });
}

// Messages, the session, the window's visibility and quitting.
#include "window/view_model.h"

#include "protocol_manager.h"
#include "service_state/service_state_controller.h"

#include <QPushButton>

namespace {

// A question of its own box (not the shared one): Cancel, also on Escape,
// with the caller's choices added after it.
void FillQuestion(QMessageBox& box, const QString& name, QMessageBox::Icon icon, const QString& title,
                  const QString& text, const QString& informative)
{
    box.setObjectName(name);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setText(text);
    box.setInformativeText(informative);
    box.addButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
}

}  // namespace

int ViewModel::ShowCustomMessage(QString title, QString msg, QMessageBox::StandardButtons standard_btn,
                                 QMessageBox::StandardButton default_btn, QString window_title)
{
    return messages->Show(title, msg, standard_btn, default_btn, window_title);
}

void ViewModel::showMessage(QString title, QString message, QString windowTitle)
{
    ShowCustomMessage(title, message, QMessageBox::Ok, QMessageBox::Ok, windowTitle);
}

bool ViewModel::askConfirmation(QString title, QString message)
{
    return ShowCustomMessage(title, message, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void ViewModel::visibilityChanged(QWindow::Visibility visibility)
{
    messages->SetWindowHidden(visibility == QWindow::Hidden);
}

void ViewModel::SetExportConfigAllowed(bool allowed)
{
    if (exportAllowed == allowed)
        return;
    exportAllowed = allowed;
    emit exportConfigAllowedChanged();
}

void ViewModel::RefreshExportConfigAllowed()
{
    SetExportConfigAllowed(runtime->CanExportConfiguration());
}

bool ViewModel::isUserLoggedIn()
{
    if (runtime->HasActiveSession())
        return true;
    const bool restored = runtime->RestoreSession();
    RefreshExportConfigAllowed();
    return restored;
}

bool ViewModel::AskToSignOutService()
{
    QMessageBox box;
    FillQuestion(box, QStringLiteral("signOutBox"), QMessageBox::Warning, tr("Log out"),
                 tr("Sign the Korvane service out?"),
                 tr("The background service stops every protocol it runs when it signs out: the plant's traffic "
                    "through Korvane stops until someone signs in again. Its configuration is kept, and the "
                    "protocols start again at the next sign-in."));
    QPushButton* signOut = box.addButton(tr("Sign out and stop protocols"), QMessageBox::DestructiveRole);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == signOut;
}

void ViewModel::logUserOut()
{
    // The question comes first: a sign-out the user backs out of leaves the
    // protocols connected and the session signed in. The service keeps its
    // protocols (there is nothing to save here); this process's own go with
    // the session.
    if (runtime->IsAttachedToService()) {
        if (!AskToSignOutService())
            return;
    } else if (runtime->Protocols()->GetProtocolCount() > 0 && !AskUserToSaveConfiguration()) {
        return;
    }
    ++configurationGeneration;
    runtime->DisconnectAll();
    runtime->Session()->ClearUserSavedSettings();
    runtime->ClearActiveSession();
    RefreshExportConfigAllowed();
    emit signOutUser();
}

void ViewModel::askToLogOut()
{
    if (signOutAsked)
        return;
    signOutAsked = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            logUserOut();
            signOutAsked = false;
        },
        Qt::QueuedConnection);
}

void ViewModel::requestQuit()
{
    if (!runtime->IsAttachedToService()) {
        emit quitApp();
        return;
    }
    QMessageBox box;
    FillQuestion(box, QStringLiteral("quitBox"), QMessageBox::Question, tr("Quit Korvane"),
                 tr("Korvane is running as a background service."),
                 tr("Stop service disconnects every protocol and signs out. Keep running closes only this window; "
                    "the service goes on."));
    QPushButton* stop = box.addButton(tr("Stop service"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(tr("Keep running"), QMessageBox::AcceptRole);
    box.setDefaultButton(keep);
    box.exec();
    if (box.clickedButton() == stop) {
        if (serviceStateController->StopService())
            emit quitApp();
    } else if (box.clickedButton() == keep) {
        emit quitApp();
    }
}

#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace runtime {
class RuntimeFacade;
}

// The user's session as the window sees it: signing in and out (with the
// question before an attached service is signed out), what the signed-in
// user may export, and quitting. Main thread only.
class SessionController : public QObject {
    Q_OBJECT

public:
    // What signing out and quitting need of the rest of the window.
    struct Hooks {
        // The save question before this process's protocols go; true when
        // the caller may go on.
        std::function<bool()> askToSaveConfiguration;
        // The protocols are about to go: requests made for them are stale.
        std::function<void()> configurationLeaving;
        // Stops the attached service at the user's request; whether it did.
        std::function<bool()> stopService;
    };

    // runtime must outlive it.
    SessionController(runtime::RuntimeFacade& runtime, Hooks hooks, QObject* parent = nullptr);

    void LogIn(const QString& email, const QString& password);
    void ResetPassword(const QString& email);
    bool IsLoggedIn();
    void LogOut();
    // Signs out once the caller has returned, since the question and the
    // service's answers wait in nested loops during which the signed-out
    // page may replace the one whose button was pressed. A second call
    // meanwhile does nothing.
    void AskToLogOut();
    void RequestQuit();

    bool ExportAllowed() const { return exportAllowed; }
    void SetExportAllowed(bool allowed);

signals:
    void authResponseChanged(QString response);
    void signedOut();
    void exportAllowedChanged();
    void quitApp();

private:
    void SignInAnswered(const QString& response);
    void RefreshExportAllowed();
    // The question before the attached service is signed out: its protocols
    // stop with it. True when the user chose to sign out.
    bool AskToSignOutService();

    runtime::RuntimeFacade& runtime;
    Hooks hooks;
    bool exportAllowed = false;
    bool signOutAsked = false;
};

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
        // The save question before this process's protocols go, answered
        // after it returned: true when the caller may go on.
        std::function<void(std::function<void(bool)>)> askToSaveConfiguration;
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
    // Asks first, and signs out once the user agreed; ended, where given,
    // runs when the question was answered either way.
    void LogOut(std::function<void()> ended = {});
    // LogOut once the caller has returned, since the service's answers
    // still wait in nested loops during which the signed-out page may
    // replace the one whose button was pressed. A second call before the
    // question was answered does nothing.
    void AskToLogOut();
    // Quits at once in process; asks first when attached to the service,
    // returning before the answer.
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
    // stop with it. answered gets true when the user chose to sign out.
    void AskToSignOutService(std::function<void(bool)> answered);
    void SignOut();

    runtime::RuntimeFacade& runtime;
    Hooks hooks;
    bool exportAllowed = false;
    bool signOutAsked = false;
};

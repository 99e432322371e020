#pragma once

#include <QObject>
#include <QString>

namespace runtime {

// The account session as the desktop sees it: the in-process session or the
// service's session reached over IPC. Lives on the runtime's thread.
class AuthFacade : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~AuthFacade() override = default;

    // Starts a sign-in; the outcome arrives once through SignInResponse.
    virtual void SignUserIn(const QString& email, const QString& password) = 0;
    virtual void ResetUserPassword(const QString& email) = 0;
    // Signs out locally: forgets the saved session and its tokens.
    virtual void ClearUserSavedSettings() = 0;
    // Empty when this process holds no session.
    virtual QString GetUserId() const = 0;
    virtual QString GetAccessToken() const = 0;

signals:
    // "USER_AUTENTICATED" on success, otherwise the session's failure text.
    void SignInResponse(QString response);
    void SignOutUser();
};

}  // namespace runtime

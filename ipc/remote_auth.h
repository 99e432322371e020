#pragma once

#include "auth_facade.h"

namespace ipc {

class RemoteRuntime;

// The service's account session as the attached desktop sees it: requests go
// to the service; the desktop itself holds no account token.
class RemoteAuth : public runtime::AuthFacade {
    Q_OBJECT

public:
    explicit RemoteAuth(RemoteRuntime& runtime);

    // Returns at once; the answer arrives through SignInResponse.
    void SignUserIn(const QString& email, const QString& password) override;
    void ResetUserPassword(const QString& email) override;
    // Nothing when the service already signed the account out by itself.
    void ClearUserSavedSettings() override;
    QString GetUserId() const override;
    QString GetAccessToken() const override;

private:
    RemoteRuntime& runtime;
};

}  // namespace ipc

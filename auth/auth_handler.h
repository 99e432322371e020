#pragma once

#include "credential_store.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QNetworkReply;
class QNetworkRequest;

// What an AuthHandler is built from; an empty field selects the default
// (its own settings, a store in those settings, Qt's default trust).
struct AuthHandlerOptions {
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<CredentialStore> credentialStore;
    std::function<QList<QSslCertificate>()> caCertificates;
};

// The installation's session with the account service: signs a user in,
// keeps the user in the session settings and the tokens in the credential
// store, refreshes the access token before it expires, restores a saved
// session and forgets it at sign-out. Lives on the thread that made it.
class AuthHandler : public QObject {
    Q_OBJECT

public:
    explicit AuthHandler(QObject* parent = nullptr);
    AuthHandler(AuthHandlerOptions options, QObject* parent = nullptr);
    ~AuthHandler() override;

    // The answer arrives as SignInResponse, never during the call.
    void SignUserIn(const QString& email, const QString& password);
    // Aborts the sign-in in flight; its late answer is "Invalid response from server".
    void CancelSignIn();
    void ResetUserPassword(const QString& email);
    // Refreshes the saved session synchronously; true when new tokens were stored.
    bool RestoreSavedSession();
    // Synchronous refresh with the stored refresh token; metadata receives the
    // user's metadata object on success.
    bool RefreshStoredSession(QJsonObject* metadata = nullptr);
    // Why the last refresh of the saved session failed, as the log says it;
    // empty after one that succeeded.
    QString RestoreFailure() const { return restoreFailure; }
    bool HasSavedSession() const;
    void ClearUserSavedSettings();
    // Forgets the session locally; nothing is sent.
    void ClearLocalSessionData();
    // Still owned by the handler.
    QSettings* GetUserSavedSettings();
    QString GetUserId() const;
    QString GetAccessToken() const;
    QString ReadSecret(const QString& key) const;
    bool WriteSecret(const QString& key, const QString& value);
    bool StoreSessionData(const QJsonObject& session, const QString& fallbackRefreshToken, bool isRefresh);
    void StartTokenLifeTimeCheck();
    void StopTokenLifeTimeCheck();
    void HandleTokenRefreshFailure();
    void HandleRefreshTokenState();
    // A null document on failure, with the reason in error.
    QJsonDocument ExecuteJsonRequestSync(const QByteArray& method, const QString& url, const QJsonDocument& body,
                                         QString* error = nullptr, const QString& bearerToken = QString(),
                                         int timeoutMs = 10000, int* httpStatus = nullptr);
    // Posts to the account service; the answer goes to ParseResponse. Null
    // when nothing could be sent.
    QNetworkReply* SendJsonPostRequest(const QString& path, const QJsonDocument& body);
    void ConfigureRequestTrust(QNetworkRequest& request);
    bool CheckResponseJsonIsValid(const QJsonDocument& document);
    static bool CheckResponseJsonHasError(const QJsonDocument& document, QString& error);
    bool GetResponseSessionDataFromLogInRequest(const QJsonDocument& document, QString& result);

    Q_INVOKABLE bool InSynchronousRequest() const;

public slots:
    // Handles one asynchronous answer; isRefreshReply tells a "/token"
    // answer from a sign-in or password-reset answer.
    void ParseResponse(const QByteArray& body, bool isRefreshReply = false);
    void GetNewAccessToken();

signals:
    void SynchronousRequestsFinished();
    void SignInResponse(const QString& response);
    void SignOutUser();

private:
    // Password and tokens travel only over https, or to this machine.
    bool CheckSecureUrl(const QUrl& url);
    void AnswerLater(const QString& response);
    void SyncSettings();
    void FinishSynchronousRequest();

    std::unique_ptr<QSettings> settings;
    std::shared_ptr<CredentialStore> credentialStore;
    std::function<QList<QSslCertificate>()> caCertificates;
    QList<QSslCertificate> trustedCertificates;
    QPointer<QNetworkReply> signInReply;
    QPointer<QNetworkReply> refreshReply;
    QTimer tokenLifeTimeTimer;
    QString refreshToken;
    QString restoreFailure;
    bool refreshInProgress = false;
    int refreshFailures = 0;
    int synchronousRequests = 0;
    // Last, so that its replies go before the settings they write to.
    QNetworkAccessManager networkAccessManager;
};

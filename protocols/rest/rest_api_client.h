#pragma once

#include "connection_protocol_base.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

// Driver that turns tag writes into HTTP requests against one web API. A
// tag's Variable is the request path (joined to the base URL in Ip) or an
// absolute URL, its Method the HTTP verb; the member "value" of a JSON answer
// becomes the tag's value. Authentication: none, Basic, a bearer token (fixed,
// or a managed session that signs in and refreshes its token) or an API key.
// Credentials go only to the origin of the base URL.
class RestApiClient : public ConnectionProtocolBase {
    Q_OBJECT

public:
    RestApiClient(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~RestApiClient() override;

    // Seconds after which a token of lifetime seconds is refreshed; nothing
    // for a lifetime of 0 or less.
    static std::optional<int> TokenRefreshDelaySeconds(int lifetime);
    // path joined to the base URL base_input (as typed by a user); an
    // absolute URL is returned unchanged.
    static QUrl BuildUrl(const QString& base_input, const QString& path);
    // Sets the header of auth_type (compared ignoring case) on request.
    static void ApplyAuthHeaders(const QString& auth_type, QNetworkRequest& request, std::optional<QString> user,
                                 std::optional<QString> secret);

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    void ReleaseConnection() override;

private:
    // Keys of the protocol's settings.
    static const QString kIpKey;
    static const QString kTimeoutKey;
    static const QString kAuthTypeKey;
    static const QString kUserKey;
    static const QString kPassKey;
    static const QString kAuthEndpointKey;
    static const QString kRefreshEndpointKey;

    bool UsesManagedBearerSession() const;
    QString Setting(const QString& key) const;
    // A request to url with the protocol's transfer time-out.
    QNetworkRequest NewRequest(const QUrl& url) const;

    // The managed bearer session.
    void Authenticate();
    void RefreshAccessToken();
    void SendAuthRequest(const QString& endpoint, const QJsonObject& body, bool refresh);
    void HandleAuthenticationReply(QNetworkReply* reply, bool refresh);
    bool ExtractTokenData(const QJsonDocument& document, QString& access_token, QString& refresh_token,
                          int& lifetime) const;
    void ScheduleTokenRefresh(int lifetime);
    void FailAuthentication(const QString& message, const QString& details);
    void ResetAuthenticationState();
    void FinishConnection();

    // Tag requests.
    QUrl GetRequestUrl(const QString& tag) const;
    QUrl BuildUrlWithBasePath(const QString& path) const;
    bool IsBaseOrigin(const QUrl& url) const;
    QJsonDocument DeserializeRequest(const QString& tag, const QString& value);
    void SendApiClientRequest(QNetworkRequest& request, const QJsonDocument& body, const QString& method,
                              const QString& tag);
    void ResponseToClientApiRequest(QNetworkReply* reply, const QString& tag);
    // Reads a reply's body as it arrives and aborts the reply, with a logged
    // error, once the body passes the cap.
    void LimitReplySize(QNetworkReply* reply);

    // Children, so they follow the protocol onto its worker thread.
    std::unique_ptr<QNetworkAccessManager> networkManager;
    std::unique_ptr<QTimer> refreshTimer;
    QPointer<QNetworkReply> authReply;
    QString accessToken;
    QString refreshToken;
    int accessTokenLifetime = 0;
    bool authenticating = false;
};

// The managed bearer session: sign-in, token refresh and sign-out.
#include "rest_api_client.h"

#include "capped_reply_body.h"

#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace {

constexpr int kRefreshMarginSeconds = 60;

}  // namespace

std::optional<int> RestApiClient::TokenRefreshDelaySeconds(int lifetime)
{
    if (lifetime <= 0)
        return std::nullopt;
    if (lifetime > kRefreshMarginSeconds)
        return lifetime - kRefreshMarginSeconds;
    if (lifetime >= 4)
        return lifetime / 2;
    return 1;
}

void RestApiClient::Authenticate()
{
    if (authenticating)
        return;
    const QString user = Setting(kUserKey);
    const QString pass = Setting(kPassKey);
    const QString endpoint = Setting(kAuthEndpointKey);
    if (user.isEmpty() || pass.isEmpty()) {
        FailAuthentication(QStringLiteral("Missing REST API bearer credentials"), QString());
        return;
    }
    if (endpoint.isEmpty()) {
        FailAuthentication(QStringLiteral("Missing REST API auth endpoint"), QString());
        return;
    }
    QJsonObject body{{QStringLiteral("password"), pass}};
    body.insert(user.contains(QLatin1Char('@')) ? QStringLiteral("email") : QStringLiteral("username"), user);
    SendAuthRequest(endpoint, body, false);
}

void RestApiClient::RefreshAccessToken()
{
    if (!UsesManagedBearerSession() || authenticating)
        return;
    const QString endpoint = Setting(kRefreshEndpointKey);
    if (refreshToken.isEmpty() || endpoint.isEmpty()) {
        Authenticate();
        return;
    }
    SendAuthRequest(endpoint, QJsonObject{{QStringLiteral("refreshToken"), refreshToken}}, true);
}

void RestApiClient::SendAuthRequest(const QString& endpoint, const QJsonObject& body, bool refresh)
{
    QNetworkRequest request = NewRequest(BuildUrlWithBasePath(endpoint));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The body holds a password or a refresh token: never resend it elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    authenticating = true;
    QNetworkReply* reply = networkManager->post(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
    authReply = reply;
    LimitReplySize(reply);
    connect(reply, &QNetworkReply::finished, this, [this, guard = QPointer<QNetworkReply>(reply), refresh]() {
        if (!guard)
            return;
        QNetworkReply* finished = guard.data();
        HandleAuthenticationReply(finished, refresh);
        finished->deleteLater();
        // A request that the handler started stays in authReply.
        if (authReply == finished)
            authReply.clear();
    });
}

void RestApiClient::HandleAuthenticationReply(QNetworkReply* reply, bool refresh)
{
    authenticating = false;
    if (reply->error() != QNetworkReply::NoError) {
        if (refresh)
            Authenticate();
        else
            FailAuthentication(QStringLiteral("REST API authentication failed"), reply->errorString());
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(CappedReplyBody::Take(reply), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (refresh)
            Authenticate();
        else
            FailAuthentication(QStringLiteral("REST API authentication returned invalid JSON"), error.errorString());
        return;
    }
    QString access;
    QString refreshed;
    int lifetime = 0;
    if (!ExtractTokenData(document, access, refreshed, lifetime)) {
        if (refresh)
            Authenticate();
        else
            FailAuthentication(QStringLiteral("REST API authentication response is missing token data"), QString());
        return;
    }
    accessToken = access;
    if (!refreshed.isEmpty() || !refresh)
        refreshToken = refreshed;
    accessTokenLifetime = lifetime;
    ScheduleTokenRefresh(lifetime);
    if (!protocolData.IsConnected())
        FinishConnection();
}

bool RestApiClient::ExtractTokenData(const QJsonDocument& document, QString& access_token, QString& refresh_token,
                                     int& lifetime) const
{
    if (!document.isObject())
        return false;
    QJsonObject source = document.object();
    const QJsonObject session = source.value(QStringLiteral("session")).toObject();
    if (!session.isEmpty())
        source = session;
    access_token = source.value(QStringLiteral("accessToken")).toString();
    refresh_token = source.value(QStringLiteral("refreshToken")).toString();
    lifetime = source.value(QStringLiteral("accessTokenExpiresIn")).toInt();
    return !access_token.isEmpty();
}

void RestApiClient::ScheduleTokenRefresh(int lifetime)
{
    refreshTimer->stop();
    const std::optional<int> delay = TokenRefreshDelaySeconds(lifetime);
    if (!delay)
        return;
    // A timer counts at most a signed 32-bit number of milliseconds (about
    // 24.8 days); a longer lifetime refreshes at that bound.
    const long long ms = std::min<long long>(*delay * 1000LL, std::numeric_limits<int>::max());
    refreshTimer->start(static_cast<int>(ms));
}

void RestApiClient::FailAuthentication(const QString& message, const QString& details)
{
    ReportError(message, details, QString());
    HandleDisconnectEvent();
}

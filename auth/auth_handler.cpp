#include "auth_handler.h"

#include "environment_config.h"
#include "log_manager.h"
#include "settings_credential_store.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace {

// Reserved domain: an installation without KORVANE_AUTH_BASE_URL fails
// clearly instead of talking to some real host.
const QString kBuiltInBaseUrl = QStringLiteral("https://accounts.korvane.invalid");
const QString kPasswordResetPage = QStringLiteral("https://accounts.korvane.invalid/reset-password");

const QString kSignInPath = QStringLiteral("/signin/email-password");
const QString kTokenPath = QStringLiteral("/token");
const QString kResetPath = QStringLiteral("/user/password/reset");

const QString kUserAuthenticated = QStringLiteral("USER_AUTENTICATED");
const QString kSessionWithoutToken = QStringLiteral("session-without-access-token");
const QString kInvalidEmail = QStringLiteral("invalid-email-password");
const QString kInsecureAddress = QStringLiteral("insecure-account-service-address");

constexpr int kRefreshRetryMs = 30000;
constexpr int kStoredRefreshTimeoutMs = 10000;
// A stalled asynchronous request would hold back every later refresh.
constexpr int kTransferTimeoutMs = 60000;
// Answers of the account service are small; a bigger one is not read.
constexpr qint64 kMaxReplyBytes = 1 << 20;

void LogAuthError(const QString& message, const QString& code = QString(), const QString& details = QString())
{
    LogManager::Instance()->logError(QStringLiteral("Authentication"), QStringLiteral("AUTH"), message, code,
                                     details);
}

QString AccountServiceBaseUrl()
{
    const QString configured = EnvironmentConfig::Value("KORVANE_AUTH_BASE_URL");
    return configured.isEmpty() ? kBuiltInBaseUrl : configured;
}

std::unique_ptr<QSettings> OpenDefaultSettings()
{
    // Read straight from the environment: a .env file counts only when the
    // environment configuration was loaded before.
    const QString path = QString::fromUtf8(qgetenv("KORVANE_SETTINGS_PATH")).trimmed();
    if (!path.isEmpty())
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    return std::make_unique<QSettings>();
}

// The timer interval for an access token that lives L seconds: a margin of a
// tenth (1 s at least, 60 s at most) before it expires, clamped to what a
// timer holds.
int TokenRefreshDelayMs(qint64 lifetime)
{
    const qint64 margin = lifetime < 10 ? 1 : std::min<qint64>(lifetime / 10, 60);
    if (margin >= lifetime)
        return 1000;
    const qint64 seconds = lifetime - margin;
    if (seconds > INT_MAX / 1000)
        return INT_MAX;
    return static_cast<int>(seconds * 1000);
}

void LimitReplySize(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxReplyBytes)
            reply->abort();
    });
}

}  // namespace

AuthHandler::AuthHandler(QObject* parent) : AuthHandler(AuthHandlerOptions{}, parent) {}

AuthHandler::AuthHandler(AuthHandlerOptions options, QObject* parent)
    : QObject(parent),
      settings(options.settings ? std::move(options.settings) : OpenDefaultSettings()),
      credentialStore(options.credentialStore ? std::move(options.credentialStore)
                                              : std::make_shared<SettingsCredentialStore>(settings.get())),
      caCertificates(std::move(options.caCertificates)),
      tokenLifeTimeTimer(this),
      networkAccessManager(this)
{
    tokenLifeTimeTimer.setObjectName(QStringLiteral("tokenLifeTimeTimer"));
    tokenLifeTimeTimer.setSingleShot(true);
    connect(&tokenLifeTimeTimer, &QTimer::timeout, this, &AuthHandler::GetNewAccessToken);
}

AuthHandler::~AuthHandler() = default;

void AuthHandler::SignUserIn(const QString& email, const QString& password)
{
    static const QRegularExpression kEmailPattern(QStringLiteral("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}$"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = email.trimmed();
    if (!kEmailPattern.match(trimmed).hasMatch()) {
        AnswerLater(kInvalidEmail);
        return;
    }
    const QJsonObject body{{QStringLiteral("email"), trimmed}, {QStringLiteral("password"), password}};
    signInReply = SendJsonPostRequest(kSignInPath, QJsonDocument(body));
    if (!signInReply)
        AnswerLater(kInsecureAddress);
}

void AuthHandler::CancelSignIn()
{
    if (signInReply)
        signInReply->abort();
}

void AuthHandler::ResetUserPassword(const QString& email)
{
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("options"), QJsonObject{{QStringLiteral("redirectTo"), kPasswordResetPage}}}};
    if (!SendJsonPostRequest(kResetPath, QJsonDocument(body)))
        AnswerLater(kInsecureAddress);
}

bool AuthHandler::RestoreSavedSession()
{
    settings->sync();
    if (!HasSavedSession() || !RefreshStoredSession())
        return false;
    StartTokenLifeTimeCheck();
    return true;
}

bool AuthHandler::RefreshStoredSession(QJsonObject* metadata)
{
    const QString stored = ReadSecret(QStringLiteral("refreshToken"));
    if (stored.isEmpty())
        return false;
    QString error;
    const QJsonDocument document =
        ExecuteJsonRequestSync("POST", AccountServiceBaseUrl() + kTokenPath,
                               QJsonDocument(QJsonObject{{QStringLiteral("refreshToken"), stored}}), &error,
                               QString(), kStoredRefreshTimeoutMs, nullptr);
    // Logged, and kept as the reason the window gives.
    const auto failed = [this](const QString& message, const QString& code, const QString& details,
                               const QString& reason) {
        LogAuthError(message, code, details);
        restoreFailure = reason;
        return false;
    };
    if (document.isNull())
        return failed(QStringLiteral("Failed to refresh stored session"), QStringLiteral("SESSION_REFRESH_FAILED"),
                      error, error);
    QString serviceError;
    if (CheckResponseJsonHasError(document, serviceError))
        return failed(QStringLiteral("Stored session refresh returned an error"), serviceError, {}, serviceError);
    const QJsonObject object = document.object();
    if (!StoreSessionData(object, stored, true)) {
        const QString message = QStringLiteral("Stored session refresh did not return an access token");
        return failed(message, {}, {}, message);
    }
    restoreFailure.clear();
    if (metadata)
        *metadata = object.value(QStringLiteral("user")).toObject().value(QStringLiteral("metadata")).toObject();
    SyncSettings();
    return true;
}

bool AuthHandler::HasSavedSession() const
{
    return !settings->value(QStringLiteral("id")).toString().isEmpty() &&
           !settings->value(QStringLiteral("email")).toString().isEmpty() &&
           !ReadSecret(QStringLiteral("refreshToken")).isEmpty();
}

void AuthHandler::ClearUserSavedSettings()
{
    ClearLocalSessionData();
}

void AuthHandler::ClearLocalSessionData()
{
    StopTokenLifeTimeCheck();
    // A refresh answer that came after the sign-out would save the tokens
    // again: drop it unread.
    if (refreshReply) {
        refreshReply->disconnect(this);
        refreshReply->abort();
        refreshReply->deleteLater();
    }
    refreshInProgress = false;
    refreshFailures = 0;
    refreshToken.clear();
    restoreFailure.clear();
    credentialStore->Remove(QStringLiteral("token"));
    credentialStore->Remove(QStringLiteral("refreshToken"));
    settings->clear();
    SyncSettings();
}

QSettings* AuthHandler::GetUserSavedSettings()
{
    return settings.get();
}

QString AuthHandler::GetUserId() const
{
    return settings->value(QStringLiteral("id")).toString();
}

QString AuthHandler::GetAccessToken() const
{
    return ReadSecret(QStringLiteral("token"));
}

QString AuthHandler::ReadSecret(const QString& key) const
{
    return credentialStore->Get(key).value_or(QString());
}

bool AuthHandler::WriteSecret(const QString& key, const QString& value)
{
    const bool stored = credentialStore->Set(key, value);
    if (!stored)
        LogAuthError(QStringLiteral("Failed to store a session secret"));
    return stored;
}

bool AuthHandler::StoreSessionData(const QJsonObject& session, const QString& fallbackRefreshToken, bool isRefresh)
{
    const QString accessToken = session.value(QStringLiteral("accessToken")).toString();
    if (accessToken.isEmpty())
        return false;
    const QString received = session.value(QStringLiteral("refreshToken")).toString();
    refreshToken = received.isEmpty() ? fallbackRefreshToken : received;
    WriteSecret(QStringLiteral("token"), accessToken);
    WriteSecret(QStringLiteral("refreshToken"), refreshToken);
    settings->setValue(QStringLiteral("tokenLifeTime"), session.value(QStringLiteral("accessTokenExpiresIn")).toInteger());
    const QJsonObject user = session.value(QStringLiteral("user")).toObject();
    for (const QString key : {QStringLiteral("id"), QStringLiteral("email")}) {
        const QString value = user.value(key).toString();
        // A refresh answer that leaves the user out keeps the stored one.
        if (!isRefresh || !value.isEmpty())
            settings->setValue(key, value);
    }
    return true;
}

void AuthHandler::StartTokenLifeTimeCheck()
{
    bool ok = false;
    const qint64 lifetime = settings->value(QStringLiteral("tokenLifeTime")).toLongLong(&ok);
    if (!ok || lifetime <= 0)
        return;
    tokenLifeTimeTimer.start(TokenRefreshDelayMs(lifetime));
}

void AuthHandler::StopTokenLifeTimeCheck()
{
    tokenLifeTimeTimer.stop();
}

void AuthHandler::HandleTokenRefreshFailure()
{
    refreshInProgress = false;
    const int earlierFailures = refreshFailures++;
    if (earlierFailures <= 1) {
        tokenLifeTimeTimer.start(kRefreshRetryMs);
        return;
    }
    StopTokenLifeTimeCheck();
    emit SignOutUser();
}

void AuthHandler::HandleRefreshTokenState()
{
    refreshInProgress = false;
    refreshFailures = 0;
}

QJsonDocument AuthHandler::ExecuteJsonRequestSync(const QByteArray& method, const QString& url,
                                                  const QJsonDocument& body, QString* error,
                                                  const QString& bearerToken, int timeoutMs, int* httpStatus)
{
    ++synchronousRequests;
    const auto finish = qScopeGuard([this] { FinishSynchronousRequest(); });
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QJsonDocument();
    };

    const QUrl target(url);
    if (!CheckSecureUrl(target))
        return fail(QStringLiteral("Account service address is not https"));
    QNetworkRequest request(target);
    ConfigureRequestTrust(request);
    if (!bearerToken.isEmpty())
        request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(bearerToken).toUtf8());
    QNetworkReply* reply = nullptr;
    if (method == "GET") {
        reply = networkAccessManager.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = networkAccessManager.sendCustomRequest(request, method, body.toJson(QJsonDocument::Indented));
    }
    LimitReplySize(reply);

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    loop.exec();
    reply->deleteLater();

    if (!reply->isFinished()) {
        reply->abort();
        return fail(QStringLiteral("Synchronous request timed out"));
    }
    timeout.stop();
    if (httpStatus)
        *httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError)
        return fail(reply->errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull())
        return fail(parseError.errorString());
    return document;
}

QNetworkReply* AuthHandler::SendJsonPostRequest(const QString& path, const QJsonDocument& body)
{
    const QUrl url(AccountServiceBaseUrl() + path);
    if (!CheckSecureUrl(url))
        return nullptr;
    QNetworkRequest request(url);
    ConfigureRequestTrust(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = networkAccessManager.post(request, body.toJson(QJsonDocument::Indented));
    LimitReplySize(reply);
    // The kind of answer belongs to the request, not to whatever else is in
    // flight when it lands.
    const bool isRefreshReply = path == kTokenPath;
    connect(reply, &QNetworkReply::finished, this, [this, reply, path, isRefreshReply] {
        const QByteArray data = reply->readAll();
        const QNetworkReply::NetworkError error = reply->error();
        if (data.isEmpty() && error != QNetworkReply::NoError && error != QNetworkReply::OperationCanceledError)
            LogAuthError(QStringLiteral("Backend request failed"), QStringLiteral("BACKEND_REQUEST_FAILED"),
                         path + QStringLiteral(": ") + reply->errorString());
        // The user can mend a wrong or unreachable address, not an
        // "invalid response" that never came.
        if (!isRefreshReply && data.isEmpty() && error == QNetworkReply::HostNotFoundError)
            emit SignInResponse(
                QStringLiteral("Cannot resolve the account service's address %1").arg(reply->url().host()));
        else
            ParseResponse(data, isRefreshReply);
        reply->deleteLater();
    });
    return reply;
}

void AuthHandler::ConfigureRequestTrust(QNetworkRequest& request)
{
    if (!caCertificates || request.url().scheme() != QLatin1String("https"))
        return;
    const QList<QSslCertificate> certificates = caCertificates();
    if (certificates.isEmpty())
        return;
    if (certificates != trustedCertificates) {
        // A connection opened under the old trust must not be reused.
        networkAccessManager.clearConnectionCache();
        trustedCertificates = certificates;
    }
    QSslConfiguration configuration = request.sslConfiguration();
    configuration.setCaCertificates(certificates);
    request.setSslConfiguration(configuration);
}

bool AuthHandler::CheckResponseJsonIsValid(const QJsonDocument& document)
{
    if (!document.isNull())
        return true;
    LogAuthError(QStringLiteral("Error parsing JSON response from backend"));
    return false;
}

bool AuthHandler::CheckResponseJsonHasError(const QJsonDocument& document, QString& error)
{
    const QJsonObject object = document.object();
    if (!object.contains(QStringLiteral("error")))
        return false;
    error = object.value(QStringLiteral("error")).toVariant().toString();
    return true;
}

bool AuthHandler::GetResponseSessionDataFromLogInRequest(const QJsonDocument& document, QString& result)
{
    const QJsonObject object = document.object();
    if (object.contains(QStringLiteral("session"))) {
        if (StoreSessionData(object.value(QStringLiteral("session")).toObject(), QString(), false)) {
            result = kUserAuthenticated;
        } else {
            ClearLocalSessionData();
            result = kSessionWithoutToken;
        }
        HandleRefreshTokenState();
        return true;
    }
    if (!object.contains(QStringLiteral("accessToken")))
        return false;
    const bool stored = StoreSessionData(object, refreshToken, true);
    if (stored) {
        HandleRefreshTokenState();
        StartTokenLifeTimeCheck();
    }
    return stored;
}

bool AuthHandler::InSynchronousRequest() const
{
    return synchronousRequests > 0;
}

void AuthHandler::ParseResponse(const QByteArray& body, bool isRefreshReply)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!CheckResponseJsonIsValid(document)) {
        if (isRefreshReply)
            HandleTokenRefreshFailure();
        else
            emit SignInResponse(QStringLiteral("Invalid response from server"));
        return;
    }
    QString error;
    if (CheckResponseJsonHasError(document, error)) {
        if (isRefreshReply)
            HandleTokenRefreshFailure();
        else
            emit SignInResponse(error);
        return;
    }
    QString result;
    if (!GetResponseSessionDataFromLogInRequest(document, result) && isRefreshReply) {
        HandleTokenRefreshFailure();
        return;
    }
    SyncSettings();
    if (!result.isEmpty() && !isRefreshReply) {
        StartTokenLifeTimeCheck();
        emit SignInResponse(result);
    }
}

void AuthHandler::GetNewAccessToken()
{
    // One "/token" answer outstanding at a time.
    if (refreshInProgress)
        return;
    if (refreshToken.isEmpty())
        refreshToken = ReadSecret(QStringLiteral("refreshToken"));
    refreshInProgress = true;
    refreshReply =
        SendJsonPostRequest(kTokenPath, QJsonDocument(QJsonObject{{QStringLiteral("refreshToken"), refreshToken}}));
    if (!refreshReply)
        HandleTokenRefreshFailure();
}

bool AuthHandler::CheckSecureUrl(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback())
        return true;
    LogAuthError(QStringLiteral("Account service address is not https"), QStringLiteral("INSECURE_AUTH_URL"),
                 url.toDisplayString());
    return false;
}

void AuthHandler::AnswerLater(const QString& response)
{
    QTimer::singleShot(0, this, [this, response] { emit SignInResponse(response); });
}

void AuthHandler::SyncSettings()
{
    settings->sync();
    if (settings->status() != QSettings::NoError)
        LogAuthError(QStringLiteral("Error occurred while accessing settings"),
                     QString::number(static_cast<int>(settings->status())));
}

void AuthHandler::FinishSynchronousRequest()
{
    if (--synchronousRequests == 0)
        emit SynchronousRequestsFinished();
}

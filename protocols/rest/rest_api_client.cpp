// Construction, the connection states and the tag requests.
#include "rest_api_client.h"

#include "capped_reply_body.h"
#include "json_tag_values.h"

#include <QDebug>
#include <QJsonObject>

const QString RestApiClient::kIpKey = QStringLiteral("Ip");
const QString RestApiClient::kTimeoutKey = QStringLiteral("Timeout");
const QString RestApiClient::kAuthTypeKey = QStringLiteral("AuthType");
const QString RestApiClient::kUserKey = QStringLiteral("User");
const QString RestApiClient::kPassKey = QStringLiteral("Pass");
const QString RestApiClient::kAuthEndpointKey = QStringLiteral("AuthEndpoint");
const QString RestApiClient::kRefreshEndpointKey = QStringLiteral("RefreshEndpoint");

namespace {

const QString kMethodKey = QStringLiteral("Method");
const QString kVariableKey = QStringLiteral("Variable");
const QString kValueMember = QStringLiteral("value");

int DefaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    return -1;
}

}  // namespace

// Referenced from the library's link options, so that static linking keeps
// this registration.
extern "C" const bool korvane_rest_registered =
    ProtocolIf::RegisterDriver<RestApiClient>(ProtocolType::RestApiClient, QStringLiteral("REST API Client"));

RestApiClient::RestApiClient(const ProtocolData& data, QObject* parent)
    : ConnectionProtocolBase(data, parent),
      networkManager(std::make_unique<QNetworkAccessManager>(this)),
      refreshTimer(std::make_unique<QTimer>(this))
{
    protocolData.type = ProtocolType::RestApiClient;
    NormalizeData(protocolData);
    refreshTimer->setSingleShot(true);
    connect(refreshTimer.get(), &QTimer::timeout, this, &RestApiClient::RefreshAccessToken);
}

void RestApiClient::NormalizeData(ProtocolData& data)
{
    ConnectionProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/rest_api.png");
    data.SetMissingCustomProtocolData({{kTimeoutKey, 60000},
                                       {kAuthTypeKey, QStringLiteral("None")},
                                       {kMethodKey, QStringLiteral("GET")},
                                       {kAuthEndpointKey, QStringLiteral("/signin/email-password")},
                                       {kRefreshEndpointKey, QStringLiteral("/token")}});
}

RestApiClient::~RestApiClient() = default;

QString RestApiClient::Setting(const QString& key) const
{
    return protocolData.customData.value(key).toString();
}

QNetworkRequest RestApiClient::NewRequest(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(protocolData.customData.value(kTimeoutKey).toInt());
    return request;
}

bool RestApiClient::UsesManagedBearerSession() const
{
    return Setting(kAuthTypeKey).compare(QLatin1String("Bearer Token"), Qt::CaseInsensitive) == 0 &&
           !Setting(kUserKey).isEmpty();
}

void RestApiClient::HandleConnectEvent()
{
    if (UsesManagedBearerSession())
        Authenticate();
    else
        FinishConnection();
}

void RestApiClient::FinishConnection()
{
    MarkConnected();
}

void RestApiClient::ReleaseConnection()
{
    // Write requests in flight are left to finish; their answers still count.
    if (authReply) {
        authReply->disconnect(this);
        authReply->abort();
        authReply->deleteLater();
        authReply.clear();
    }
    refreshTimer->stop();
    ResetAuthenticationState();
}

void RestApiClient::ResetAuthenticationState()
{
    authenticating = false;
    accessToken.clear();
    refreshToken.clear();
    accessTokenLifetime = 0;
}

QUrl RestApiClient::BuildUrl(const QString& base_input, const QString& path)
{
    const QUrl argument(path, QUrl::TolerantMode);
    if (argument.isValid() && !argument.scheme().isEmpty())
        return argument;
    QUrl url = QUrl::fromUserInput(base_input);
    QString joined = url.path(QUrl::FullyDecoded);
    if (joined.isEmpty())
        joined = QStringLiteral("/");
    QString relative = argument.path(QUrl::FullyDecoded);
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    if (!relative.isEmpty()) {
        if (!joined.endsWith(QLatin1Char('/')))
            joined += QLatin1Char('/');
        joined += relative;
    }
    url.setPath(joined, QUrl::DecodedMode);
    url.setQuery(argument.query());
    url.setFragment(argument.fragment());
    return url;
}

QUrl RestApiClient::BuildUrlWithBasePath(const QString& path) const
{
    return BuildUrl(Setting(kIpKey), path);
}

QUrl RestApiClient::GetRequestUrl(const QString& tag) const
{
    return BuildUrlWithBasePath(protocolData.tags.value(tag).customData.value(kVariableKey).toString());
}

bool RestApiClient::IsBaseOrigin(const QUrl& url) const
{
    const QUrl base = QUrl::fromUserInput(Setting(kIpKey));
    const QString scheme = base.scheme().toLower();
    return !base.host().isEmpty() && url.scheme().toLower() == scheme &&
           url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           url.port(DefaultPort(scheme)) == base.port(DefaultPort(scheme));
}

void RestApiClient::ApplyAuthHeaders(const QString& auth_type, QNetworkRequest& request, std::optional<QString> user,
                                     std::optional<QString> secret)
{
    const auto is = [&auth_type](const char* name) {
        return auth_type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    const QByteArray secretBytes = secret.value_or(QString()).toUtf8();
    if (is("Basic Auth")) {
        const QByteArray pair = user.value_or(QString()).toUtf8() + ':' + secretBytes;
        request.setRawHeader("Authorization", "Basic " + pair.toBase64());
    } else if (is("Bearer Token")) {
        request.setRawHeader("Authorization", "Bearer " + secretBytes);
    } else if (is("API Key")) {
        request.setRawHeader("x-api-key", secretBytes);
    }
}

void RestApiClient::WriteToTag(QString tag, QString value)
{
    if (!protocolData.IsConnected() || !protocolData.tags.contains(tag))
        return;
    const QString method = protocolData.tags.value(tag).customData.value(kMethodKey).toString();
    const QUrl url = GetRequestUrl(tag);
    const QJsonDocument body = DeserializeRequest(tag, value);
    QNetworkRequest request = NewRequest(url);
    // A tag may name an absolute URL of another host; the credentials of this
    // API must not travel there, nor follow a redirect away from its origin.
    if (IsBaseOrigin(url)) {
        const QString secret = UsesManagedBearerSession() ? accessToken : Setting(kPassKey);
        ApplyAuthHeaders(Setting(kAuthTypeKey), request, Setting(kUserKey), secret);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    }
    SendApiClientRequest(request, body, method, tag);
}

QJsonDocument RestApiClient::DeserializeRequest(const QString& tag, const QString& value)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document;
    // A plain value (a number, a word) is the ordinary case and is wrapped
    // silently; only text meant as an object that fails to parse is an error.
    if (value.trimmed().startsWith(QLatin1Char('{'))) {
        qWarning().noquote() << "Failed to parse JSON:" << error.errorString();
        ReportError(QStringLiteral("Failed to parse JSON payload"), error.errorString(),
                    QString::number(error.error));
    }
    return QJsonDocument(QJsonObject{{tag, value}});
}

void RestApiClient::SendApiClientRequest(QNetworkRequest& request, const QJsonDocument& body, const QString& method,
                                         const QString& tag)
{
    static const QStringList kMethods = {QStringLiteral("GET"), QStringLiteral("PUT"), QStringLiteral("POST"),
                                         QStringLiteral("PATCH")};
    if (!kMethods.contains(method))
        return;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray bytes = body.toJson(QJsonDocument::Indented);
    QNetworkReply* reply = nullptr;
    if (method == QLatin1String("GET"))
        reply = networkManager->get(request);
    else if (method == QLatin1String("PUT"))
        reply = networkManager->put(request, bytes);
    else if (method == QLatin1String("POST"))
        reply = networkManager->post(request, bytes);
    else
        reply = networkManager->sendCustomRequest(request, "PATCH", bytes);
    LimitReplySize(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, tag]() {
        ResponseToClientApiRequest(reply, tag);
        reply->deleteLater();
    });
}

void RestApiClient::LimitReplySize(QNetworkReply* reply)
{
    // The reply is a child of the manager, which is a child of this protocol:
    // the callback never outlives the protocol.
    CappedReplyBody::Attach(reply, [this, url = reply->url()] {
        ReportError(QStringLiteral("REST API reply too large"),
                    QStringLiteral("more than %1 bytes from %2").arg(CappedReplyBody::kMaxBytes).arg(url.toString()),
                    QString());
    });
}

void RestApiClient::ResponseToClientApiRequest(QNetworkReply* reply, const QString& tag)
{
    const QByteArray body = CappedReplyBody::Take(reply);
    if (CappedReplyBody::WasTooLarge(reply))
        return;
    if (reply->error() != QNetworkReply::NoError)
        ReportError(QStringLiteral("REST API request error"), reply->errorString(), QString::number(reply->error()));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return;
    // The tag may have been removed while the request was in flight.
    const auto it = protocolData.tags.find(tag);
    if (it != protocolData.tags.end())
        ReceivedData(Protocols::JsonValueText(document.object().value(kValueMember)), *it);
}

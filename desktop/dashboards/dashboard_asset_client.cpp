#include "dashboard_asset_client.h"

#include "environment_config.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Reserved domain, as for the account service: an installation without the
// two variables fails clearly instead of talking to some real host.
const QString kBuiltInGenerateUrl = QStringLiteral("https://functions.korvane.invalid/v1/generate_dashboard_assets");
const QString kBuiltInUploadUrl = QStringLiteral("https://functions.korvane.invalid/v1/upload_dashboard_rcc");

QString TrAssetClient(const char* text)
{
    return QCoreApplication::translate("DashboardAssetClient", text);
}

QString Address(const char* variable, const QString& builtIn)
{
    const QString configured = EnvironmentConfig::Value(variable);
    return configured.isEmpty() ? builtIn : configured;
}

// The token and the user id may go over https anywhere, and in the clear
// only to this machine named by a literal address (a name could resolve
// elsewhere).
bool IsSecureAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

// The first key whose value is a non-empty string.
QString FirstText(const QJsonObject& source, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QJsonValue value = source.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return QString();
}

QNetworkRequest Request(const QUrl& url, const QString& access_token, const QString& user_id,
                        const QString& file_name)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(access_token).toUtf8());
    request.setRawHeader("x-hasura-user-id", user_id.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!file_name.isNull())
        request.setRawHeader("x-file-name", file_name.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

}  // namespace

bool DashboardAssetClient::Post(const QString& address, const QByteArray& body, const QString& access_token,
                                const QString& user_id, const QString& file_name, QByteArray& answer,
                                QString& error) const
{
    QUrl url(address, QUrl::TolerantMode);
    if (!IsSecureAddress(url)) {
        const QString shown = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        error = TrAssetClient("Dashboard service address is not https: %1").arg(shown.isEmpty() ? address : shown);
        return false;
    }
    QNetworkAccessManager manager;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // One time-out for the whole exchange, redirects included.
    timer.start(timeoutMs);
    for (int hop = 0;; ++hop) {
        std::unique_ptr<QNetworkReply> reply(manager.post(Request(url, access_token, user_id, file_name), body));
        if (!Await(*reply, loop, timer, answer, error))
            return false;
        // The headers carry the token: redirects are followed by hand, and
        // only within the address's own origin.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (status < 300 || status > 399 || target.isEmpty())
            return true;
        const QUrl next = url.resolved(target);
        if (!SameOrigin(url, next) || hop + 1 >= kMaxRedirects) {
            answer.clear();
            error = TrAssetClient("Dashboard service redirected elsewhere: %1")
                        .arg(next.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
            return false;
        }
        url = next;
    }
}

bool DashboardAssetClient::Await(QNetworkReply& reply, QEventLoop& loop, QTimer& timer, QByteArray& answer,
                                 QString& error)
{
    bool tooLarge = false;
    answer.clear();
    // Read as it arrives, so that an endless answer stops at the cap.
    const auto take = [&] {
        if (tooLarge)
            return;
        answer += reply.read(kMaxAnswerBytes + 1 - answer.size());
        if (answer.size() > kMaxAnswerBytes) {
            tooLarge = true;
            answer.clear();
            reply.abort();
        }
    };
    const QMetaObject::Connection reading = QObject::connect(&reply, &QNetworkReply::readyRead, &loop, take);
    const QMetaObject::Connection finishing =
        QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply.isFinished() && timer.isActive())
        loop.exec();
    QObject::disconnect(reading);
    QObject::disconnect(finishing);

    if (!tooLarge && !reply.isFinished()) {
        reply.abort();
        answer.clear();
        error = TrAssetClient("Dashboard request timed out.");
        return false;
    }
    take();
    if (tooLarge) {
        error = TrAssetClient("Dashboard asset generator returned too much data.");
        return false;
    }
    if (reply.error() != QNetworkReply::NoError) {
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        error = status.isValid() ? TrAssetClient("%1 (HTTP %2)").arg(reply.errorString()).arg(status.toInt())
                                 : reply.errorString();
        answer.clear();
        return false;
    }
    return true;
}

bool DashboardAssetClient::GenerateDashboardAssets(const QJsonDocument& dashboard, const QString& access_token,
                                                   const QString& user_id, DashboardAssetResponse& response,
                                                   QString& error) const
{
    QByteArray answer;
    return Post(Address("KORVANE_GENERATE_DASHBOARD_ASSETS_URL", kBuiltInGenerateUrl),
                dashboard.toJson(QJsonDocument::Compact), access_token, user_id, QString(), answer, error) &&
           ParseGeneratedAssetsResponse(answer, response, error);
}

bool DashboardAssetClient::ParseGeneratedAssetsResponse(const QByteArray& body, DashboardAssetResponse& response,
                                                        QString& error)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        error = TrAssetClient("Dashboard asset generator returned invalid JSON.");
        return false;
    }
    const QJsonValue data = document.object().value(QLatin1String("data"));
    const QJsonObject source =
        data.isObject() && !data.toObject().isEmpty() ? data.toObject() : document.object();
    response.qrcContent = FirstText(source, {"qrcContent", "qrc", "qrc_file_content", "qrcFileContent"});
    response.qmlContent = FirstText(source, {"qmlContent", "qml", "qml_file_content", "qmlFileContent"});
    response.qrcFileName = FirstText(source, {"qrcFileName", "qrc_file_name", "qrcFile"});
    response.qmlFileName = FirstText(source, {"qmlFileName", "qml_file_name", "qmlFile"});
    if (response.qrcContent.isEmpty() || response.qmlContent.isEmpty()) {
        error = TrAssetClient("Dashboard asset generator did not return QRC and QML content.");
        return false;
    }
    return true;
}

bool DashboardAssetClient::UploadDashboardRcc(const QByteArray& rcc, const QString& file_name,
                                              const QString& access_token, const QString& user_id,
                                              QString& error) const
{
    const QJsonObject body{{QStringLiteral("file_name"), file_name},
                           {QStringLiteral("payload_base64"), QString::fromLatin1(rcc.toBase64())}};
    QByteArray answer;
    return Post(Address("KORVANE_UPLOAD_DASHBOARD_RCC_URL", kBuiltInUploadUrl),
                QJsonDocument(body).toJson(QJsonDocument::Compact), access_token, user_id, file_name, answer, error);
}

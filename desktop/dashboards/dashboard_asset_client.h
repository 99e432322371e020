#pragma once

#include "dashboard_assets.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

class QEventLoop;
class QNetworkReply;
class QTimer;

// The account service's two dashboard functions: the generator that turns a
// description into a page, and the upload of the compiled resource. Each
// call blocks its thread (running its own event loop) until the answer or
// the time-out. The bearer token goes only over https, or to a literal
// loopback address, and redirects never leave the address's origin.
class DashboardAssetClient {
public:
    static constexpr int kRequestTimeoutMs = 30000;
    // Generator answers are a page and its collection; a bigger one is not read.
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

    explicit DashboardAssetClient(int timeoutMs = kRequestTimeoutMs) : timeoutMs(timeoutMs) {}

    bool GenerateDashboardAssets(const QJsonDocument& dashboard, const QString& access_token, const QString& user_id,
                                 DashboardAssetResponse& response, QString& error) const;
    static bool ParseGeneratedAssetsResponse(const QByteArray& body, DashboardAssetResponse& response,
                                             QString& error);
    bool UploadDashboardRcc(const QByteArray& rcc, const QString& file_name, const QString& access_token,
                            const QString& user_id, QString& error) const;

private:
    static constexpr int kMaxRedirects = 5;

    bool Post(const QString& address, const QByteArray& body, const QString& access_token, const QString& user_id,
              const QString& file_name, QByteArray& answer, QString& error) const;

    // Waits for one reply (the timer runs for the whole exchange) and reads
    // its body up to the cap.
    static bool Await(QNetworkReply& reply, QEventLoop& loop, QTimer& timer, QByteArray& answer, QString& error);

    int timeoutMs;
};

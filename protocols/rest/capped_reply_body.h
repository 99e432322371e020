#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QNetworkReply;

// The body of a reply, read as it arrives and kept up to a cap. The reply's
// read buffer is bounded, so the network layer reads no further ahead of the
// protocol's thread than that buffer, however slowly the thread takes the
// data; past the cap the reply is aborted and its body dropped. A huge or
// endless answer so costs the cap and one read buffer, not its own size.
class CappedReplyBody : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    // Reads reply's body from now on. too_large runs once, just before the
    // reply is aborted, when the body or the length it announces passes the cap.
    static void Attach(QNetworkReply* reply, std::function<void()> too_large);
    // The whole body of a finished reply; empty for a reply beyond the cap.
    static QByteArray Take(QNetworkReply* reply);
    static bool WasTooLarge(const QNetworkReply* reply);

private:
    CappedReplyBody(QNetworkReply* reply, std::function<void()> too_large);
    static CappedReplyBody* Of(const QNetworkReply* reply);
    void ReadAvailable();
    void Refuse();

    QNetworkReply* reply;
    std::function<void()> tooLarge;
    QByteArray body;
    bool refused = false;
};

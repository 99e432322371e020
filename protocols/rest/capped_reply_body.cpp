#include "capped_reply_body.h"

#include <QNetworkReply>

#include <algorithm>
#include <utility>

namespace {

// How far the network layer may read ahead of the reader: large enough to
// keep a fast answer moving, small beside the cap.
constexpr qint64 kReadBufferBytes = 256 * 1024;

}  // namespace

void CappedReplyBody::Attach(QNetworkReply* reply, std::function<void()> too_large)
{
    new CappedReplyBody(reply, std::move(too_large));
}

CappedReplyBody::CappedReplyBody(QNetworkReply* reply, std::function<void()> too_large)
    : QObject(reply)
    , reply(reply)
    , tooLarge(std::move(too_large))
{
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::readyRead, this, &CappedReplyBody::ReadAvailable);
    // A length announced beyond the cap is refused with the headers, before
    // any of the body is read. Qt tells the length in downloadProgress too,
    // but not before the reply has run for a tenth of a second, and a server
    // that then sends nothing more would hold the reply to its time-out.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (this->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxBytes)
            Refuse();
    });
}

CappedReplyBody* CappedReplyBody::Of(const QNetworkReply* reply)
{
    return reply->findChild<CappedReplyBody*>(QString(), Qt::FindDirectChildrenOnly);
}

QByteArray CappedReplyBody::Take(QNetworkReply* reply)
{
    CappedReplyBody* self = Of(reply);
    if (self == nullptr)
        return {};
    self->ReadAvailable();
    return std::exchange(self->body, QByteArray());
}

bool CappedReplyBody::WasTooLarge(const QNetworkReply* reply)
{
    const CappedReplyBody* self = Of(reply);
    return self != nullptr && self->refused;
}

void CappedReplyBody::ReadAvailable()
{
    if (refused)
        return;
    const qint64 available = reply->bytesAvailable();
    const qint64 held = body.size();
    if (held + available > kMaxBytes) {
        Refuse();
        return;
    }
    // The body's room doubles as it grows, but never past the cap: doubling
    // freely would take twice the cap for a body just under it.
    if (held + available > body.capacity())
        body.reserve(std::min(std::max(held + available, 2 * body.capacity()), kMaxBytes));
    body.resize(held + available);
    const qint64 read = reply->read(body.data() + held, available);
    body.resize(held + std::max<qint64>(read, 0));
}

void CappedReplyBody::Refuse()
{
    if (refused)
        return;
    refused = true;
    body = QByteArray();
    tooLarge();
    reply->abort();
}

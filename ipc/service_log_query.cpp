// "logs.query": the read runs off the server's thread, and the answer is
// written when it completes, to the connection that asked if it is still
// there. Meanwhile the server answers everyone else and can stop at once.
#include "service_server.h"

#include <cmath>

namespace ipc {

namespace {

// The widest time a JSON client can mean: the range of ECMAScript dates,
// 100,000,000 days either side of the epoch.
constexpr double kMostMsFromEpoch = 8.64e15;

// The time at key, the epoch when it is absent, or nothing when it is no time.
std::optional<QDateTime> TimeParam(const QJsonObject& params, const QString& key)
{
    const QJsonValue value = params.value(key);
    if (value.isUndefined() || value.isNull())
        return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const double ms = value.toDouble(std::nan(""));
    if (!value.isDouble() || !(std::abs(ms) <= kMostMsFromEpoch))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
}

}  // namespace

std::optional<Response> ServiceServer::QueryLogs(Connection& connection, const Request& request)
{
    QDateTime bounds[2];
    const QString keys[2] = {QStringLiteral("startMs"), QStringLiteral("endMs")};
    for (int i = 0; i < 2; ++i) {
        const std::optional<QDateTime> time = TimeParam(request.params, keys[i]);
        if (!time)
            return Failure(request, QStringLiteral("invalid_request"), QStringLiteral("%1 is not a time").arg(keys[i]));
        bounds[i] = *time;
    }
    const std::weak_ptr<Connection> asker = connections.value(connection.socket);
    const bool started = logReader.Start(connection.peer.uid, bounds[0], bounds[1],
                                         [this, asker, request](const LogQueryService::Range& range) {
        const std::shared_ptr<Connection> answered = asker.lock();
        if (!answered || !connections.contains(answered->socket))
            return;
        Response response;
        response.id = request.id;
        response.ok = true;
        response.result = {{QStringLiteral("text"), range.text}, {QStringLiteral("truncated"), range.truncated}};
        Answer(*answered, request, response);
    });
    if (!started)
        return Failure(request, QStringLiteral("rejected"),
                       QStringLiteral("too many log queries in progress; ask again once one is answered"));
    return std::nullopt;
}

}  // namespace ipc

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The three messages that cross the service's local socket, their JSON forms
// and the parser that classifies an incoming payload. Both ends use them.
namespace ipc {

inline constexpr int kProtocolVersion = 1;
// The largest payload a receiver accepts; the service announces it in "hello".
inline constexpr quint32 kMaxFrameBytes = 4194304;

struct ErrorInfo {
    QString code;
    QString message;
};

struct Request {
    QString id;
    QString method;
    QJsonObject params;
    std::optional<quint64> expectedRevision;
    // Names that params' "protocols" object gives more than once: params
    // holds only the last of each, so a request naming one twice is refused
    // rather than taken as if the first were never sent.
    QStringList repeatedProtocols;
};

struct Response {
    QString id;
    bool ok = false;
    QJsonObject result;
    ErrorInfo error;
    // The JSON text of result's "protocols" array, which result then holds
    // empty: a listing runs to megabytes, which the service writes from
    // texts kept per entry, and a client that asks for it decodes only the
    // entries it has not seen yet.
    QByteArray protocolsText;
};

struct Event {
    QString event;
    QJsonObject data;
};

// Exactly one member is set.
struct Message {
    std::optional<Request> request;
    std::optional<Response> response;
    std::optional<Event> event;
};

QJsonObject ToJson(const Request& request);
QJsonObject ToJson(const Response& response);
QJsonObject ToJson(const Event& event);

// Classifies and validates one payload; on failure returns nothing and fills
// error (when given) with the code and message a peer is answered with.
std::optional<Message> ParseMessage(const QByteArray& payload, ErrorInfo* error);

}  // namespace ipc

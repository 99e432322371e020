#include "ipc_messages.h"

#include "repeated_names.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace ipc {

namespace {

QJsonObject Envelope()
{
    return QJsonObject{{QStringLiteral("v"), kProtocolVersion}};
}

bool Fail(ErrorInfo* error, const QString& code, const QString& message)
{
    if (error) {
        error->code = code;
        error->message = message;
    }
    return false;
}

// Fills request from object; false with the refusal when it is malformed.
bool ReadRequest(const QJsonObject& object, Request& request, ErrorInfo* error)
{
    request.id = object.value(QStringLiteral("id")).toString();
    request.method = object.value(QStringLiteral("method")).toString();
    request.params = object.value(QStringLiteral("params")).toObject();
    if (request.id.isEmpty() || request.method.isEmpty())
        return Fail(error, QStringLiteral("invalid_request"),
                    QStringLiteral("request needs an id and a method"));
    const QJsonValue revision = object.value(QStringLiteral("expectedRevision"));
    if (!revision.isUndefined()) {
        const double value = revision.toDouble(-1);
        // The upper bound keeps the conversion to quint64 defined.
        if (!(value >= 0) || value >= 18446744073709551616.0)
            return Fail(error, QStringLiteral("invalid_request"),
                        QStringLiteral("expectedRevision is not a revision"));
        request.expectedRevision = static_cast<quint64>(value);
    }
    return true;
}

Response ReadResponse(const QJsonObject& object)
{
    Response response;
    response.id = object.value(QStringLiteral("id")).toString();
    response.ok = object.value(QStringLiteral("ok")).toBool(false);
    response.result = object.value(QStringLiteral("result")).toObject();
    const QJsonObject error = object.value(QStringLiteral("error")).toObject();
    response.error.code = error.value(QStringLiteral("code")).toString();
    response.error.message = error.value(QStringLiteral("message")).toString();
    return response;
}

}  // namespace

QJsonObject ToJson(const Request& request)
{
    QJsonObject object = Envelope();
    object.insert(QStringLiteral("id"), request.id);
    object.insert(QStringLiteral("method"), request.method);
    object.insert(QStringLiteral("params"), request.params);
    if (request.expectedRevision)
        object.insert(QStringLiteral("expectedRevision"),
                      static_cast<double>(*request.expectedRevision));
    return object;
}

QJsonObject ToJson(const Response& response)
{
    QJsonObject object = Envelope();
    object.insert(QStringLiteral("id"), response.id);
    object.insert(QStringLiteral("ok"), response.ok);
    if (response.ok)
        object.insert(QStringLiteral("result"), response.result);
    else
        object.insert(QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("code"), response.error.code},
                                  {QStringLiteral("message"), response.error.message}});
    return object;
}

QJsonObject ToJson(const Event& event)
{
    QJsonObject object = Envelope();
    object.insert(QStringLiteral("event"), event.event);
    object.insert(QStringLiteral("data"), event.data);
    return object;
}

std::optional<Message> ParseMessage(const QByteArray& payload, ErrorInfo* error)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject()) {
        Fail(error, QStringLiteral("invalid_request"), QStringLiteral("message is not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("v")).toInt(-1) != kProtocolVersion) {
        Fail(error, QStringLiteral("unsupported_version"),
             QStringLiteral("unsupported protocol version; this peer speaks %1").arg(kProtocolVersion));
        return std::nullopt;
    }
    Message message;
    if (object.contains(QStringLiteral("event"))) {
        message.event = Event{object.value(QStringLiteral("event")).toString(),
                              object.value(QStringLiteral("data")).toObject()};
    } else if (object.contains(QStringLiteral("method"))) {
        Request request;
        if (!ReadRequest(object, request, error))
            return std::nullopt;
        if (request.params.value(QStringLiteral("protocols")).isObject())
            request.repeatedProtocols = runtime::FindRepeatedMembers(
                payload, {{QByteArrayLiteral("params"), QByteArrayLiteral("protocols")}}).first();
        message.request = std::move(request);
    } else if (object.contains(QStringLiteral("ok"))) {
        message.response = ReadResponse(object);
    } else {
        Fail(error, QStringLiteral("invalid_request"),
             QStringLiteral("message is neither a request, response nor event"));
        return std::nullopt;
    }
    return message;
}

}  // namespace ipc

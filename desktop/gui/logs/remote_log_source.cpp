#include "logs/remote_log_source.h"

#include "log_event.h"
#include "log_query_service.h"
#include "remote_runtime.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace gui {

QString LogTextFromAnswer(const ipc::Response& answer, const QDateTime& now)
{
    if (answer.ok)
        return answer.result.value(QStringLiteral("text")).toString();
    LogEvent event;
    event.type = LogEventType::Error;
    event.time = now;
    event.protocol = QStringLiteral("Application");
    event.protocolType = QStringLiteral("APP");
    const QString reason = answer.error.message.isEmpty() ? answer.error.code : answer.error.message;
    event.message = QCoreApplication::translate("main", "Could not read the service's logs: %1").arg(reason);
    return event.ToLine();
}

void InstallRemoteLogSource(ipc::RemoteRuntime& remote)
{
    ipc::RemoteRuntime* runtime = &remote;
    LogQueryService::SetRemoteSource([runtime](const QDateTime& start, const QDateTime& end) {
        const QJsonObject params{{QStringLiteral("startMs"), static_cast<double>(start.toMSecsSinceEpoch())},
                                 {QStringLiteral("endMs"), static_cast<double>(end.toMSecsSinceEpoch())}};
        return LogTextFromAnswer(runtime->Call(QStringLiteral("logs.query"), params), QDateTime::currentDateTime());
    });
}

}  // namespace gui

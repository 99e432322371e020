#include "service_connection.h"

#include "console_text.h"
#include "runtime_choice.h"

#include <unistd.h>

namespace cli {

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kHelloTimeoutMs = 10000;

void WriteCannotReach(const QString& endpoint, const QString& reason)
{
    WriteError(QStringLiteral("Cannot reach the Korvane service at %1: %2").arg(endpoint, reason));
}

}  // namespace

std::optional<qint64> ConnectToService(ipc::ServiceClient& client, const CommandLineOptions& options)
{
    const QString endpoint = ServiceEndpoint(options);
    QString connectError;
    if (!client.Connect(endpoint, kConnectTimeoutMs, &connectError)) {
        if (!client.FoundNoService())
            WriteCannotReach(endpoint, connectError);
        else if (options.serviceEndpoint.isEmpty())
            WriteError(connectError + QStringLiteral("; the service is not running or not installed"));
        else
            WriteError(connectError);
        return std::nullopt;
    }
    const ipc::Response hello = client.Call(QStringLiteral("hello"), {}, std::nullopt, kHelloTimeoutMs);
    if (hello.ok)
        return hello.result.value(QStringLiteral("maxFrameBytes")).toInteger(ipc::kMaxFrameBytes);
    // The service closes a connection from a user without a role before it
    // reads anything; the user learns the likely cause, not a lost connection.
    if (ipc::ClosedUnanswered(hello))
        WriteError(QStringLiteral("The Korvane service at %1 closed the connection without answering; this user "
                                  "(uid %2) may have no role in the service's access.json")
                       .arg(endpoint)
                       .arg(::geteuid()));
    else
        WriteCannotReach(endpoint, hello.error.message);
    return std::nullopt;
}

}  // namespace cli

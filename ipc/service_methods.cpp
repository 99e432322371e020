// The service's method table: each method's required role, its parameters,
// what it does on the controller and what it answers.
#include "service_server.h"

#include "protocol_manager.h"
#include "runtime_controller.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace ipc {

namespace {

const QHash<QString, Role>& MethodTable()
{
    static const QHash<QString, Role> table{
        {QStringLiteral("hello"), Role::Read},
        {QStringLiteral("health"), Role::Read},
        {QStringLiteral("configuration.get"), Role::Read},
        {QStringLiteral("events.subscribe"), Role::Read},
        {QStringLiteral("auth.status"), Role::Read},
        {QStringLiteral("protocols.list"), Role::Read},
        {QStringLiteral("logs.query"), Role::Read},
        {QStringLiteral("protocols.connectAll"), Role::Operator},
        {QStringLiteral("protocols.disconnectAll"), Role::Operator},
        {QStringLiteral("auth.resetPassword"), Role::Operator},
        {QStringLiteral("protocol.setConnected"), Role::Operator},
        {QStringLiteral("configuration.apply"), Role::Administrator},
        {QStringLiteral("auth.signIn"), Role::Administrator},
        {QStringLiteral("auth.signOut"), Role::Administrator},
        {QStringLiteral("protocol.upsert"), Role::Administrator},
        {QStringLiteral("protocol.remove"), Role::Administrator},
        {QStringLiteral("protocol.saveReportSettings"), Role::Administrator},
        {QStringLiteral("protocols.import"), Role::Administrator},
        {QStringLiteral("service.stop"), Role::Administrator},
    };
    return table;
}

// The methods that read or change the configuration or its protocols.
bool ActsOnTheConfiguration(const QString& method)
{
    return method.startsWith(QLatin1String("configuration.")) || method.startsWith(QLatin1String("protocol."))
           || method.startsWith(QLatin1String("protocols."));
}

QString Text(const Request& request, const char* key)
{
    return request.params.value(QLatin1String(key)).toString();
}

Response Success(const Request& request, const QJsonObject& result = {})
{
    Response response;
    response.id = request.id;
    response.ok = true;
    response.result = result;
    return response;
}

double RevisionNumber(quint64 revision)
{
    return static_cast<double>(revision);
}

}  // namespace

std::optional<Role> RequiredRole(const QString& method)
{
    const auto found = MethodTable().constFind(method);
    if (found == MethodTable().constEnd())
        return std::nullopt;
    return *found;
}

QStringList KnownMethods()
{
    return MethodTable().keys();
}

std::optional<Response> ServiceServer::Dispatch(Connection& connection, const Request& request)
{
    const std::optional<Role> required = RequiredRole(request.method);
    if (!required)
        return Failure(request, QStringLiteral("unknown_method"), QStringLiteral("unknown method"));
    if (connection.role < *required)
        return Failure(request, QStringLiteral("forbidden"),
                       QStringLiteral("requires the %1 role").arg(RoleName(*required)));

    const QString& method = request.method;
    // Listed, the protocols would be none; changed, the empty set would be
    // saved over the configuration on disk, which the load then reads.
    if (configurationLoading && ActsOnTheConfiguration(method))
        return Failure(request, QStringLiteral("rejected"),
                       QStringLiteral("the service is still loading its configuration; try again in a moment"));
    const auto staleRevision = [&] {
        return request.expectedRevision && *request.expectedRevision != controller.ConfigurationRevision();
    };
    const auto conflict = [&] {
        return Failure(request, QStringLiteral("revision_conflict"),
                       QStringLiteral("configuration is at revision %1").arg(controller.ConfigurationRevision()));
    };
    // A change may name the configuration revision its copy of the protocol
    // was read at (params.baseRevision); a copy read before another client's
    // last change of that protocol lacks the change and is refused, so that
    // writing it back cannot undo someone else's work. A change that names
    // none (an older client, a script) is made unconditionally, as before.
    const QJsonValue base = request.params.value(QStringLiteral("baseRevision"));
    const bool badBase = !base.isUndefined() && (!base.isDouble() || base.toDouble() < 0);
    // A copy read at a revision the configuration has not reached is of no
    // configuration this service holds: stale, like one read before a change.
    const bool baseAhead = base.isDouble() && base.toDouble() > RevisionNumber(controller.ConfigurationRevision());
    const auto refusedBase = [&]() -> std::optional<Response> {
        if (badBase)
            return Failure(request, QStringLiteral("invalid_request"), QStringLiteral("baseRevision is not a revision"));
        if (baseAhead)
            return conflict();
        return std::nullopt;
    };
    const auto changedSinceBase = [&](const QString& name) {
        return base.isDouble() && protocolRevisions.ChangedSince(name, static_cast<quint64>(base.toDouble()));
    };
    const auto changedByOthers = [&] {
        return Failure(request, QStringLiteral("revision_conflict"),
                       QStringLiteral("changed by someone else since you opened it"));
    };
    const auto notSaved = [&](const QString& reason) {
        return Failure(request, QStringLiteral("not_persisted"),
                       QStringLiteral("applied in memory but not saved: %1").arg(reason));
    };
    const auto namedTwice = [&] {
        return Failure(request, QStringLiteral("rejected"),
                       QStringLiteral("protocol '%1' is named more than once").arg(request.repeatedProtocols.first()));
    };
    const auto changed = [&](const runtime::RuntimeController::ChangeResult& result) {
        return result.ok ? Success(request) : Failure(request, QStringLiteral("rejected"), result.message);
    };
    // A change to the configuration is answered only once it is on disk,
    // with the revision that holds it: the client's copy is now of that one.
    // The protocols it changed are counted as changed at that revision.
    const auto changedAndSaved = [&](const runtime::RuntimeController::ChangeResult& result,
                                     const QStringList& names) {
        if (!result.ok)
            return changed(result);
        const runtime::RuntimeController::ChangeResult saved = controller.SaveChange();
        const quint64 revision = controller.ConfigurationRevision();
        for (const QString& name : names)
            protocolRevisions.Changed(name, revision);
        return saved.ok ? Success(request, {{QStringLiteral("revision"), RevisionNumber(revision)}})
                        : notSaved(saved.message);
    };

    if (method == QLatin1String("hello"))
        return Success(request, {{QStringLiteral("protocolVersion"), kProtocolVersion},
                                 {QStringLiteral("role"), RoleName(connection.role)},
                                 {QStringLiteral("maxFrameBytes"), static_cast<double>(kMaxFrameBytes)}});
    if (method == QLatin1String("health")) {
        QJsonObject health = controller.Health().ToJson();
        health.insert(QStringLiteral("configurationRevision"), RevisionNumber(controller.ConfigurationRevision()));
        return Success(request, health);
    }
    if (method == QLatin1String("configuration.get")) {
        const QJsonObject protocols = controller.RedactedConfiguration();
        const QDateTime savedAt = controller.ConfigurationSavedAt();
        return Success(request, {{QStringLiteral("revision"), RevisionNumber(controller.ConfigurationRevision())},
                                 {QStringLiteral("savedAt"), savedAt.isValid()
                                                                 ? savedAt.toUTC().toString(Qt::ISODateWithMs)
                                                                 : QString()},
                                 {QStringLiteral("protocols"), protocols}});
    }
    if (method == QLatin1String("events.subscribe")) {
        connection.subscribed = true;
        return Success(request);
    }
    if (method == QLatin1String("auth.status")) {
        const bool signedIn = controller.HasActiveSession();
        const QString email = signedIn
            ? controller.Auth().GetUserSavedSettings()->value(QStringLiteral("email")).toString()
            : QString();
        return Success(request, {{QStringLiteral("signedIn"), signedIn},
                                 {QStringLiteral("restoreState"), controller.SessionRestoreState()},
                                 {QStringLiteral("email"), email}});
    }
    if (method == QLatin1String("protocols.list"))
        return ListProtocols(connection, request);
    if (method == QLatin1String("logs.query"))
        return QueryLogs(connection, request);
    if (method == QLatin1String("protocols.connectAll")) {
        controller.ConnectAll();
        return Success(request);
    }
    if (method == QLatin1String("protocols.disconnectAll")) {
        controller.DisconnectAll();
        return Success(request);
    }
    if (method == QLatin1String("auth.resetPassword")) {
        controller.Auth().ResetUserPassword(Text(request, "email"));
        return Success(request);
    }
    if (method == QLatin1String("protocol.setConnected"))
        return changed(controller.SetProtocolConnected(
            Text(request, "name"), request.params.value(QStringLiteral("connected")).toBool()));
    if (method == QLatin1String("configuration.apply")) {
        if (staleRevision())
            return conflict();
        const QJsonValue protocols = request.params.value(QStringLiteral("protocols"));
        if (!protocols.isObject())
            return Failure(request, QStringLiteral("invalid_request"),
                           QStringLiteral("params.protocols must be an object"));
        if (!request.repeatedProtocols.isEmpty())
            return namedTwice();
        const ReplaceResult result = controller.ApplyConfiguration(protocols.toObject(), kMaxFrameBytes);
        // Copies of the protocols the set replaced differently are out of date.
        if (result.outcome != ReplaceResult::Rejected)
            protocolRevisions.Replaced(controller.Protocols()->Instances().keys(), result.replaced,
                                       controller.ConfigurationRevision());
        switch (result.outcome) {
        case ReplaceResult::NotPersisted:
            return notSaved(result.message);
        case ReplaceResult::Rejected:
            return Failure(request, QStringLiteral("rejected"), result.message);
        default:
            return Success(request,
                           {{QStringLiteral("outcome"), result.outcome == ReplaceResult::Applied
                                                            ? QStringLiteral("applied")
                                                            : QStringLiteral("unchanged")},
                            {QStringLiteral("revision"), RevisionNumber(controller.ConfigurationRevision())}});
        }
    }
    if (method == QLatin1String("auth.signIn")) {
        if (Text(request, "email").isEmpty() || Text(request, "password").isEmpty())
            return Failure(request, QStringLiteral("invalid_request"),
                           QStringLiteral("email and password are required"));
        if (pendingSignIn)
            return Failure(request, QStringLiteral("rejected"), QStringLiteral("another sign-in is in progress"));
        SignInThenRespond(connection.socket, request);
        return std::nullopt;
    }
    if (method == QLatin1String("auth.signOut")) {
        controller.DisconnectAll();
        controller.Auth().ClearUserSavedSettings();
        controller.ClearActiveSession();
        controller.SetSessionRestoreState(QStringLiteral("signedOut"));
        PublishSignedOut();
        emit protocolsStoppedBySignOut();
        return Success(request);
    }
    if (method == QLatin1String("protocol.upsert")) {
        const QJsonValue protocol = request.params.value(QStringLiteral("protocol"));
        const QString name = Text(request, "name");
        if (!protocol.isObject() || name.isEmpty())
            return Failure(request, QStringLiteral("invalid_request"), QStringLiteral("name and protocol are required"));
        if (staleRevision())
            return conflict();
        if (auto refused = refusedBase())
            return refused;
        const QString previous = Text(request, "previousName");
        if (!previous.isEmpty() && changedSinceBase(previous))
            return changedByOthers();
        const runtime::RuntimeController::ChangeResult result =
            controller.UpsertProtocol(previous, name, protocol.toObject(), kMaxFrameBytes);
        if (result.ok)
            protocolRevisions.Removed(previous);
        return changedAndSaved(result, {name});
    }
    // A protocol's report settings without the rest of it: its change is
    // taken as an upsert of the whole protocol would be, revision check and
    // save included.
    if (method == QLatin1String("protocol.saveReportSettings")) {
        const QString name = Text(request, "name");
        QString invalid;
        const std::optional<runtime::ReportSettingsChange> change =
            runtime::ReportSettingsChange::FromJson(request.params, &invalid);
        if (name.isEmpty())
            invalid = QStringLiteral("name is required");
        if (!invalid.isEmpty())
            return Failure(request, QStringLiteral("invalid_request"), invalid);
        if (staleRevision())
            return conflict();
        if (auto refused = refusedBase())
            return refused;
        if (!controller.Protocols()->NameExists(name))
            return Failure(request, QStringLiteral("rejected"), QStringLiteral("protocol '%1' does not exist").arg(name));
        if (changedSinceBase(name))
            return changedByOthers();
        return changedAndSaved(controller.ChangeReportSettings(name, *change, kMaxFrameBytes), {name});
    }
    if (method == QLatin1String("protocol.remove")) {
        const QString name = Text(request, "name");
        if (!controller.Protocols()->NameExists(name))
            return Failure(request, QStringLiteral("rejected"), QStringLiteral("protocol '%1' does not exist").arg(name));
        if (auto refused = refusedBase())
            return refused;
        if (changedSinceBase(name))
            return changedByOthers();
        controller.RemoveProtocol(name);
        protocolRevisions.Removed(name);
        return changedAndSaved({true, {}}, {});
    }
    if (method == QLatin1String("protocols.import")) {
        const QJsonValue protocols = request.params.value(QStringLiteral("protocols"));
        if (!protocols.isObject())
            return Failure(request, QStringLiteral("invalid_request"),
                           QStringLiteral("params.protocols must be an object"));
        if (!request.repeatedProtocols.isEmpty())
            return namedTwice();
        if (auto refused = refusedBase())
            return refused;
        // Imported protocols replace those of the same names.
        const QStringList names = protocols.toObject().keys();
        if (std::any_of(names.cbegin(), names.cend(), [&](const QString& name) {
                return controller.Protocols()->NameExists(name) && changedSinceBase(name);
            }))
            return changedByOthers();
        return changedAndSaved(controller.ImportProtocols(protocols.toObject(), kMaxFrameBytes), names);
    }
    // service.stop: the server asks the host to stop once the answer is written.
    return Success(request);
}

}  // namespace ipc

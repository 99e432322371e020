// The dashboard's calls of the links editor: the session's own checks here,
// the dashboard's rules in the dashboard the controller is given.
#include "tags_links/tags_link_controller.h"

QVariantMap TagsLinkController::setMqttDashboardEnabled(const QString& protocol, bool enabled)
{
    if (const auto refused = RefusedEdit(protocol))
        return *refused;
    if (!IsMqttProtocol(protocol))
        return buildState(tr("Dashboard generation is only available for MQTT protocols."), {});
    if (!dashboard)
        return buildState(NotConnected(), {});
    return buildState(dashboard->SetEnabled(model, protocol, enabled), {});
}

QVariantMap TagsLinkController::EditDashboard(const DashboardEdit& edit)
{
    if (!active)
        return NotActiveState();
    if (const auto refused = RefusedWhileSaving())
        return *refused;
    if (!dashboard)
        return buildState(NotConnected(), {});
    return buildState(edit(model), {});
}

QVariantMap TagsLinkController::setDashboardTagSelected(const QString& tag, bool selected)
{
    return EditDashboard(
        [this, &tag, selected](TagsLinkModel& session) { return dashboard->SetTagSelected(session, tag, selected); });
}

QVariantMap TagsLinkController::setDashboardTagHistorySource(const QString& tag, const QString& history_source)
{
    return EditDashboard([this, &tag, &history_source](TagsLinkModel& session) {
        return dashboard->SetTagHistorySource(session, tag, history_source);
    });
}

QVariantMap TagsLinkController::saveMqttDashboard()
{
    if (!active)
        return NotActiveState();
    if (const auto refused = RefusedWhileSaving())
        return *refused;
    const QString protocol = model.MqttDashboardEnabledProtocol();
    if (protocol.isEmpty())
        return buildState(tr("Enable an MQTT dashboard before saving dashboard assets."), {});
    if (!dashboard)
        return buildState(NotConnected(), {});
    QString error;
    if (!EnsureAllProtocolsLoaded(error))
        return buildState(error, {});
    error = dashboard->SaveError(model, protocol);
    if (!error.isEmpty())
        return buildState(error, {});
    // The run describes the protocol as the runtime holds it, so the
    // session's dashboard settings have to be there first.
    const QVariantMap started = dashboard->CommitAndStartSave(model.buildCommitPayload(), protocol);
    if (!started.value(QStringLiteral("ok")).toBool())
        return buildState(started.value(QStringLiteral("error")).toString(), {});
    QVariantMap answer = buildState({}, {});
    answer.insert(QStringLiteral("dashboardSaving"), true);
    answer.insert(QStringLiteral("dashboardMessage"), tr("Saving dashboard..."));
    return answer;
}

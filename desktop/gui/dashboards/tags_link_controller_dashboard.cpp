// The MQTT dashboard inside an editing session: which MQTT protocol carries
// it, which of its tags it shows, the SQL tag each one takes its history
// from, the rows that say what is still missing, and saving (the session's
// commit, then the generation run).
#include "tags_links/tags_link_controller.h"

#include "dashboard_history.h"
#include "protocol_if.h"
#include "sparkplug_config.h"
#include "tags_links/tag_form_helpers.h"
#include "window/view_model.h"

#include <QCoreApplication>
#include <QHash>

namespace {

const QString kSeparator = QStringLiteral("::");

QString Topic(const QVariantMap& tag_config)
{
    return tag_config.value(QStringLiteral("Variable")).toString().trimmed();
}

bool IsSelected(const QVariantMap& tag_config)
{
    return tag_config.value(DashboardHistory::kDashboardModeKey).toString() == DashboardHistory::kDashboardModeInclude;
}

// A metric of a Sparkplug B node travels inside the node's payloads, not on
// a topic of its own, so a dashboard cannot subscribe to it. The flag means
// nothing on a protocol that is not a node.
bool IsSparkplugMetric(const TagsLinkModel& model, const QString& protocol, const QVariantMap& tag_config)
{
    return IsSparkplugEnabled(model.protocolCustomData(protocol))
           && tag_config.value(QLatin1String(Protocols::kSparkplugMetricKey)).toBool();
}

bool IsSqlDatabase(const TagsLinkModel& model, const QString& protocol)
{
    return ProtocolIf::GetProtocolTypeFromString(model.protocolType(protocol)) == ProtocolType::SqlDatabase;
}

// "protocol::tag" of the tag's stored history source; empty unless both are set.
QString HistorySource(const QVariantMap& tag_config)
{
    const QString protocol = tag_config.value(DashboardHistory::kHistoryProtocolKey).toString();
    const QString tag = tag_config.value(DashboardHistory::kHistoryTagKey).toString();
    return protocol.isEmpty() || tag.isEmpty() ? QString() : protocol + kSeparator + tag;
}

bool HasOptionValue(const QVariantList& options, const QString& value)
{
    for (const QVariant& option : options) {
        if (option.toMap().value(QStringLiteral("value")).toString() == value)
            return true;
    }
    return false;
}

// Whether the tag's stored history source is an SQL Database tag that the
// session still links it to.
bool HasLinkedHistorySource(const TagsLinkModel& model, const QString& protocol, const QString& tag,
                            const QVariantMap& tag_config)
{
    const QString sqlProtocol = tag_config.value(DashboardHistory::kHistoryProtocolKey).toString();
    const QString sqlTag = tag_config.value(DashboardHistory::kHistoryTagKey).toString();
    return IsSqlDatabase(model, sqlProtocol) && model.hasTag(sqlProtocol, sqlTag)
           && model.hasForwardLink(protocol, tag, sqlProtocol, sqlTag);
}

struct RowIssue {
    QString kind;
    QString text;
};

// The first rule a selected tag fails, or none.
RowIssue FirstIssue(const QVariantList& options, const QString& topic, int topic_count, bool source_offered)
{
    if (options.isEmpty())
        return {QStringLiteral("link"),
                QCoreApplication::translate("TagsLinkController", "Create a link from this MQTT tag to a SQL database tag.")};
    if (!DashboardHistory::IsSupportedSourceTopic(topic))
        return {QStringLiteral("topic"), QCoreApplication::translate(
                                             "TagsLinkController",
                                             "Configure a concrete MQTT topic outside request/ and response/.")};
    if (topic_count > 1)
        return {QStringLiteral("topic"),
                QCoreApplication::translate("TagsLinkController",
                                            "Configure a unique MQTT topic; another selected tag uses this topic.")};
    if (!source_offered)
        return {QStringLiteral("history"),
                QCoreApplication::translate("TagsLinkController",
                                            "Select which linked SQL tag provides this trend's history.")};
    return {};
}

}  // namespace

QVariantList TagsLinkController::BuildDashboardTagRows(const QString& protocol, int& selected, int& incomplete) const
{
    selected = 0;
    incomplete = 0;
    if (protocol.isEmpty() || !model.hasProtocol(protocol))
        return {};
    struct Eligible {
        QString tag;
        QVariantMap config;
        QString topic;
        bool selected;
    };
    QList<Eligible> tags;
    QHash<QString, int> topicCounts;
    bool anySelected = false;
    for (const QString& tag : model.tagsForProtocol(protocol)) {
        const QVariantMap config = model.tagConfig(protocol, tag);
        if (IsSparkplugMetric(model, protocol, config))
            continue;
        const Eligible eligible{tag, config, Topic(config), IsSelected(config)};
        if (eligible.selected) {
            anySelected = true;
            if (!eligible.topic.isEmpty())
                ++topicCounts[eligible.topic];
        }
        tags.append(eligible);
    }
    // The SQL tags and the links are read only when some row can use them.
    const QSet<QString> sqlTagKeys = anySelected ? CollectSqlTagKeys(model) : QSet<QString>();
    const QMap<QString, QList<ProtocolTagLink>> links =
        anySelected ? model.forwardLinksBySourceTag(protocol) : QMap<QString, QList<ProtocolTagLink>>();

    QVariantList rows;
    for (const Eligible& eligible : std::as_const(tags)) {
        QVariantList options;
        QString source;
        RowIssue issue;
        if (eligible.selected) {
            options = BuildHistorySourceOptions(links.value(eligible.tag), sqlTagKeys);
            const QString stored = HistorySource(eligible.config);
            const bool offered = !stored.isEmpty() && HasOptionValue(options, stored);
            issue = FirstIssue(options, eligible.topic, topicCounts.value(eligible.topic), offered);
            source = offered ? stored : QString();
            ++selected;
            if (!issue.text.isEmpty())
                ++incomplete;
        }
        rows.append(QVariantMap{
            {QStringLiteral("tag"), eligible.tag},
            {QStringLiteral("topic"), eligible.topic},
            {QStringLiteral("selected"), eligible.selected},
            {QStringLiteral("historyOptions"), options},
            {QStringLiteral("historySource"), source},
            {QStringLiteral("needsConfiguration"), !issue.text.isEmpty()},
            {QStringLiteral("configurationKind"), issue.kind},
            {QStringLiteral("issue"), issue.text},
        });
    }
    return rows;
}

QVariantMap TagsLinkController::setMqttDashboardEnabled(const QString& protocol, bool enabled)
{
    if (const auto refused = RefusedEdit(protocol))
        return *refused;
    if (!IsMqttProtocol(protocol))
        return buildState(tr("Dashboard generation is only available for MQTT protocols."), {});
    const QString carrier = model.MqttDashboardEnabledProtocol();
    if (enabled && !carrier.isEmpty() && carrier != protocol)
        return buildState(tr("MQTT dashboard is already enabled on '%1'. Disable it there first.").arg(carrier), {});
    if (!model.SetProtocolCustomValue(protocol, DashboardHistory::kDashboardEnabledKey, enabled))
        return buildState(tr("Could not update MQTT dashboard setting."), {});
    return buildState({}, {});
}

QString TagsLinkController::DashboardTagError(const QString& tag, QString& protocol) const
{
    protocol = model.MqttDashboardEnabledProtocol();
    if (protocol.isEmpty() || !model.hasTag(protocol, tag))
        return tr("Dashboard tag does not exist.");
    if (IsSparkplugMetric(model, protocol, model.tagConfig(protocol, tag)))
        return tr("Sparkplug metrics cannot be selected as plain MQTT dashboard topics.");
    return {};
}

QVariantMap TagsLinkController::EditDashboardTag(const QString& tag, const DashboardTagEdit& edit)
{
    if (!active)
        return NotActiveState();
    if (const auto refused = RefusedWhileSaving())
        return *refused;
    QString protocol;
    QString error = DashboardTagError(tag, protocol);
    QVariantMap settings = model.tagConfig(protocol, tag);
    if (error.isEmpty())
        error = edit(protocol, settings);
    if (error.isEmpty())
        model.upsertTag(protocol, tag, tag, settings, error);
    return buildState(error, {});
}

QVariantMap TagsLinkController::setDashboardTagSelected(const QString& tag, bool selected)
{
    // Deselecting keeps the history source, so selecting again restores it.
    return EditDashboardTag(tag, [selected](const QString&, QVariantMap& settings) {
        settings.insert(DashboardHistory::kDashboardModeKey,
                        selected ? DashboardHistory::kDashboardModeInclude : DashboardHistory::kDashboardModeIgnore);
        return QString();
    });
}

QVariantMap TagsLinkController::setDashboardTagHistorySource(const QString& tag, const QString& history_source)
{
    return EditDashboardTag(tag, [this, &tag, &history_source](const QString& protocol, QVariantMap& settings) {
        const qsizetype split = history_source.indexOf(kSeparator);
        if (split <= 0 || split + kSeparator.size() >= history_source.size())
            return tr("Select a valid SQL history link.");
        const QString sqlProtocol = history_source.left(split);
        const QString sqlTag = history_source.mid(split + kSeparator.size());
        if (!IsSqlDatabase(model, sqlProtocol) || !model.hasTag(sqlProtocol, sqlTag)
            || !model.hasForwardLink(protocol, tag, sqlProtocol, sqlTag))
            return tr("The selected SQL history link is no longer enabled.");
        // Choosing where a tag's history comes from puts it on the dashboard.
        settings.insert(DashboardHistory::kDashboardModeKey, DashboardHistory::kDashboardModeInclude);
        settings.insert(DashboardHistory::kHistoryProtocolKey, sqlProtocol);
        settings.insert(DashboardHistory::kHistoryTagKey, sqlTag);
        return QString();
    });
}

QString TagsLinkController::DashboardSaveError(const QString& protocol) const
{
    QSet<QString> topics;
    int valid = 0;
    for (const QString& tag : model.tagsForProtocol(protocol)) {
        const QVariantMap config = model.tagConfig(protocol, tag);
        if (IsSparkplugMetric(model, protocol, config) || !IsSelected(config))
            continue;
        const QString topic = Topic(config);
        if (!DashboardHistory::IsSupportedSourceTopic(topic))
            return tr("Dashboard tag '%1' must use a concrete MQTT topic outside the request/ and response/ "
                      "namespaces.")
                .arg(tag);
        if (topics.contains(topic))
            return tr("Dashboard MQTT topic '%1' is configured more than once.").arg(topic);
        topics.insert(topic);
        if (!HasLinkedHistorySource(model, protocol, tag, config))
            return tr("Dashboard tag '%1' needs an enabled link to a SQL database tag selected as its history source.")
                .arg(tag);
        ++valid;
    }
    if (valid == 0)
        return tr("Select at least one MQTT tag as 'Show with history' before saving the dashboard.");
    return {};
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
    if (!viewModel)
        return buildState(tr("Links controller is not connected to ViewModel."), {});
    QString error;
    if (!EnsureAllProtocolsLoaded(error))
        return buildState(error, {});
    error = DashboardSaveError(protocol);
    if (!error.isEmpty())
        return buildState(error, {});
    // The run describes the protocol as the runtime holds it, so the
    // session's dashboard settings have to be there first.
    const QVariantMap started = viewModel->CommitAndStartMqttDashboardSave(model.buildCommitPayload(), protocol);
    if (!started.value(QStringLiteral("ok")).toBool())
        return buildState(started.value(QStringLiteral("error")).toString(), {});
    QVariantMap answer = buildState({}, {});
    answer.insert(QStringLiteral("dashboardSaving"), true);
    answer.insert(QStringLiteral("dashboardMessage"), tr("Saving dashboard..."));
    return answer;
}

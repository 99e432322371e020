// The MQTT dashboard inside a links editor session: which MQTT protocol
// carries it, which of its tags it shows, the SQL tag each one takes its
// history from, the rows that say what is still missing, and whether it may
// be saved.
#include "dashboards/dashboard_controller.h"

#include "dashboard_history.h"
#include "models/tags_links_readers.h"
#include "protocol_if.h"
#include "sparkplug_config.h"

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
                DashboardController::tr("Create a link from this MQTT tag to a SQL database tag.")};
    if (!DashboardHistory::IsSupportedSourceTopic(topic))
        return {QStringLiteral("topic"),
                DashboardController::tr("Configure a concrete MQTT topic outside request/ and response/.")};
    if (topic_count > 1)
        return {QStringLiteral("topic"),
                DashboardController::tr("Configure a unique MQTT topic; another selected tag uses this topic.")};
    if (!source_offered)
        return {QStringLiteral("history"),
                DashboardController::tr("Select which linked SQL tag provides this trend's history.")};
    return {};
}

}  // namespace

QVariantList DashboardController::TagRows(const TagsLinkModel& model, const QString& protocol, int& selected,
                                          int& incomplete) const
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

QVariantMap DashboardController::State(const TagsLinkModel& model) const
{
    const QString protocol = model.MqttDashboardEnabledProtocol();
    int selected = 0;
    int incomplete = 0;
    const QVariantList rows = TagRows(model, protocol, selected, incomplete);
    return {
        {QStringLiteral("dashboardSaving"), saveRunning},
        {QStringLiteral("dashboardMessage"), QString()},
        {QStringLiteral("dashboardTagRows"), rows},
        {QStringLiteral("dashboardSelectedCount"), selected},
        {QStringLiteral("dashboardIncompleteCount"), incomplete},
        {QStringLiteral("dashboardCanSave"), selected > 0 && incomplete == 0},
    };
}

QString DashboardController::SetEnabled(TagsLinkModel& model, const QString& protocol, bool enabled) const
{
    const QString carrier = model.MqttDashboardEnabledProtocol();
    if (enabled && !carrier.isEmpty() && carrier != protocol)
        return tr("MQTT dashboard is already enabled on '%1'. Disable it there first.").arg(carrier);
    if (!model.SetProtocolCustomValue(protocol, DashboardHistory::kDashboardEnabledKey, enabled))
        return tr("Could not update MQTT dashboard setting.");
    return {};
}

QString DashboardController::TagError(const TagsLinkModel& model, const QString& tag, QString& protocol) const
{
    protocol = model.MqttDashboardEnabledProtocol();
    if (protocol.isEmpty() || !model.hasTag(protocol, tag))
        return tr("Dashboard tag does not exist.");
    if (IsSparkplugMetric(model, protocol, model.tagConfig(protocol, tag)))
        return tr("Sparkplug metrics cannot be selected as plain MQTT dashboard topics.");
    return {};
}

QString DashboardController::EditTag(TagsLinkModel& model, const QString& tag, const TagEdit& edit) const
{
    QString protocol;
    QString error = TagError(model, tag, protocol);
    QVariantMap settings = model.tagConfig(protocol, tag);
    if (error.isEmpty())
        error = edit(protocol, settings);
    if (error.isEmpty())
        model.upsertTag(protocol, tag, tag, settings, error);
    return error;
}

QString DashboardController::SetTagSelected(TagsLinkModel& model, const QString& tag, bool selected) const
{
    // Deselecting keeps the history source, so selecting again restores it.
    return EditTag(model, tag, [selected](const QString&, QVariantMap& settings) {
        settings.insert(DashboardHistory::kDashboardModeKey,
                        selected ? DashboardHistory::kDashboardModeInclude : DashboardHistory::kDashboardModeIgnore);
        return QString();
    });
}

QString DashboardController::SetTagHistorySource(TagsLinkModel& model, const QString& tag,
                                                 const QString& history_source) const
{
    return EditTag(model, tag, [&model, &tag, &history_source](const QString& protocol, QVariantMap& settings) {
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

QString DashboardController::SaveError(const TagsLinkModel& model, const QString& protocol) const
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

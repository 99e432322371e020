#include "tags_links/tag_form_mqtt.h"

#include "dashboard_history.h"

#include <QRegularExpression>

#include <optional>

namespace TagForm {

namespace {

const QString kDefaultColor = QStringLiteral("#2f7dd7");
const QString kSeparator = QStringLiteral("::");
const QString kMinKey = QStringLiteral("Min");
const QString kMaxKey = QStringLiteral("Max");
const QString kColorKey = QStringLiteral("Color");
const QString kUnitKey = QStringLiteral("Unit");

QString StoredHistorySource(const QVariantMap& tag_settings)
{
    const QString protocol = tag_settings.value(DashboardHistory::kHistoryProtocolKey).toString();
    const QString tag = tag_settings.value(DashboardHistory::kHistoryTagKey).toString();
    if (protocol.isEmpty() || tag.isEmpty())
        return {};
    return protocol + kSeparator + tag;
}

// A bound of the display range, or nothing when the form leaves it blank.
std::optional<double> Bound(const QVariantMap& values, const QString& key)
{
    if (!values.contains(key) || values.value(key).toString().trimmed().isEmpty())
        return std::nullopt;
    return values.value(key).toDouble();
}

void Store(QVariantMap& data, const QString& key, const QVariant& value, bool keep)
{
    if (keep)
        data.insert(key, value);
    else
        data.remove(key);
}

// The "Include" mode's history source: the SQL protocol before the first
// "::", the SQL tag after it, and a link from the tag to exactly there.
QString ApplyHistorySource(const QVariantMap& values, const LinkTest& linked_to, QVariantMap& data)
{
    const QString source = values.value(QStringLiteral("historySource")).toString();
    const qsizetype split = source.indexOf(kSeparator);
    if (split < 1 || split + kSeparator.size() >= source.size())
        return Tr("Create a link from this MQTT tag to a SQL database tag, then select it as the history source.");
    const QString protocol = source.left(split);
    const QString tag = source.mid(split + kSeparator.size());
    if (!linked_to(protocol, tag))
        return Tr("The selected SQL history link is no longer enabled.");
    data.insert(DashboardHistory::kHistoryProtocolKey, protocol);
    data.insert(DashboardHistory::kHistoryTagKey, tag);
    return {};
}

}  // namespace

void AddDashboardFields(const QVariantMap& tag_settings, const QVariantList& history_options, bool sparkplug,
                        Form& form)
{
    const QString modeKey = QStringLiteral("dashboardMode");
    form.Add(ComboField(modeKey, Tr("Show on dashboard"), true,
                        Options({{"Don't show", DashboardHistory::kDashboardModeIgnore},
                                 {"Show with history", DashboardHistory::kDashboardModeInclude}})),
             tag_settings.value(DashboardHistory::kDashboardModeKey, DashboardHistory::kDashboardModeIgnore).toString());
    form.Add(ShownWhen(ComboField(QStringLiteral("historySource"), Tr("SQL history link"), true, history_options),
                       modeKey, DashboardHistory::kDashboardModeInclude),
             StoredHistorySource(tag_settings));

    // A metric's display comes from the Sparkplug host, not from this dashboard.
    const auto display = [sparkplug](const QVariantMap& field) {
        return sparkplug ? ShownWhen(field, QStringLiteral("publishAs"), QStringLiteral("Metric"), false) : field;
    };
    form.Add(display(DecimalField(QStringLiteral("min"), Tr("Min value"))), tag_settings.value(kMinKey));
    form.Add(display(DecimalField(QStringLiteral("max"), Tr("Max value"))), tag_settings.value(kMaxKey));
    form.Add(display(TextField(QStringLiteral("color"), Tr("Color"), false, kDefaultColor)),
             tag_settings.value(kColorKey, kDefaultColor).toString());
    form.Add(display(TextField(QStringLiteral("unit"), Tr("Unit"), false, Tr("Unit"))),
             tag_settings.value(kUnitKey).toString());
}

bool IsValidDashboardColor(const QString& text)
{
    static const QRegularExpression color(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return text.isEmpty() || color.match(text).hasMatch();
}

QString ApplyDashboardFormValues(const QVariantMap& values, const LinkTest& linked_to, QVariantMap& data)
{
    const QString mode =
        values
            .value(QStringLiteral("dashboardMode"),
                   data.value(DashboardHistory::kDashboardModeKey, DashboardHistory::kDashboardModeIgnore))
            .toString();
    if (mode != DashboardHistory::kDashboardModeIgnore && mode != DashboardHistory::kDashboardModeInclude)
        return Tr("Choose whether this tag is shown on the dashboard.");
    data.insert(DashboardHistory::kDashboardModeKey, mode);
    if (mode == DashboardHistory::kDashboardModeInclude) {
        const QString error = ApplyHistorySource(values, linked_to, data);
        if (!error.isEmpty())
            return error;
    } else {
        data.remove(DashboardHistory::kHistoryProtocolKey);
        data.remove(DashboardHistory::kHistoryTagKey);
    }

    const QString color = values.value(QStringLiteral("color"), data.value(kColorKey, kDefaultColor)).toString().trimmed();
    if (!IsValidDashboardColor(color))
        return Tr("Color must use #RRGGBB format.");
    const std::optional<double> min = Bound(values, QStringLiteral("min"));
    const std::optional<double> max = Bound(values, QStringLiteral("max"));
    if (min && max && *min > *max)
        return Tr("Min value must not be greater than Max value.");
    Store(data, kMinKey, min.value_or(0), min.has_value());
    Store(data, kMaxKey, max.value_or(0), max.has_value());
    Store(data, kColorKey, color, !color.isEmpty());
    const QString unit = values.value(QStringLiteral("unit"), data.value(kUnitKey)).toString().trimmed();
    Store(data, kUnitKey, unit, !unit.isEmpty());
    return {};
}

void RemoveDashboardSettings(QVariantMap& data)
{
    for (const QString& key : {kMinKey, kMaxKey, kColorKey, kUnitKey, DashboardHistory::kDashboardModeKey,
                               DashboardHistory::kHistoryProtocolKey, DashboardHistory::kHistoryTagKey})
        data.remove(key);
}

}  // namespace TagForm

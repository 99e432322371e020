#include "tags_links/tags_link_controller.h"

#include "dashboard_history.h"
#include "models/tags_links_readers.h"
#include "protocol_if.h"
#include "tags_links/script_form_values.h"
#include "sparkplug_config.h"
#include "tags_links/tag_form_fields.h"
#include "tags_links/tag_form_helpers.h"
#include "tags_links/tag_form_mqtt.h"
#include "models/tags_links_rules.h"

namespace {

const QString kScriptConfigKey = QStringLiteral("ScriptConfig");

QVariantMap OpenFailure(const QString& error)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

// The name a tag's script runs under, so a renamed tag renames its script.
QString TagScriptName(const QString& protocol, const QString& tag)
{
    return QStringLiteral("%1::%2").arg(protocol, tag);
}

bool DashboardsEnabled(ProtocolType type, const QVariantMap& protocol_settings)
{
    return type == ProtocolType::Mqtt && protocol_settings.value(DashboardHistory::kDashboardEnabledKey).toBool();
}

bool SparkplugNode(ProtocolType type, const QVariantMap& protocol_settings)
{
    return type == ProtocolType::Mqtt && IsSparkplugEnabled(protocol_settings);
}

// Rebuilds the tag's script when the form carries the script's texts, and
// leaves the stored one alone when it does not.
QString ApplyScriptValues(const QVariantMap& values, const QString& script_name, QVariantMap& data)
{
    const bool carriesScript = values.contains(QStringLiteral("scriptPath"))
                               || values.contains(QStringLiteral("scriptCommand"))
                               || values.contains(QStringLiteral("scriptInputs"));
    if (!carriesScript)
        return {};
    QVariantMap script;
    QString error;
    if (!BuildScriptConfigFromForm(values, script_name, data.value(kScriptConfigKey).toMap(), script, error))
        return error;
    if (script.isEmpty())
        data.remove(kScriptConfigKey);
    else
        data.insert(kScriptConfigKey, script);
    return {};
}

}  // namespace

QVariantMap TagsLinkController::openTagForm(const QString& protocol, const QString& tag_name)
{
    if (!active)
        return OpenFailure(tr("Links editor is not active."));
    QString error;
    if (!ensureProtocolLoaded(protocol, error))
        return OpenFailure(error);
    const QString tag = tag_name.trimmed();
    const bool editing = !tag.isEmpty();
    if (editing && !model.hasTag(protocol, tag))
        return OpenFailure(tr("Selected tag does not exist."));

    TagForm::Source source;
    source.type = ProtocolIf::GetProtocolTypeFromString(model.protocolType(protocol));
    source.protocolSettings = model.protocolCustomData(protocol);
    if (editing)
        source.tagSettings = model.tagConfig(protocol, tag);
    const bool sparkplug = SparkplugNode(source.type, source.protocolSettings);

    TagForm::Form form;
    form.values = BuildScriptFormValues(source.tagSettings.value(kScriptConfigKey).toMap());
    form.Add(TagForm::TextField(QStringLiteral("name"), tr("Tag name"), true, tr("Tag name")), tag);
    TagForm::ForType(source.type).addFields(source, form);
    if (sparkplug)
        TagForm::AddSparkplugFields(source.tagSettings, form);
    if (DashboardsEnabled(source.type, source.protocolSettings)) {
        const QVariantList history = BuildHistorySourceOptions(model.forwardLinksBySourceTag(protocol).value(tag),
                                                               CollectSqlTagKeys(model));
        TagForm::AddDashboardFields(source.tagSettings, history, sparkplug, form);
    }

    const QString hint = source.type == ProtocolType::SqlDatabase
                             ? tr("Use a descriptive tag name (machine name, device id, sensor type, etc.). "
                                  "The exact tag name is used as the SQL table name.")
                             : QString();
    return {
        {QStringLiteral("ok"), true},
        {QStringLiteral("title"), editing ? tr("Edit Tag") : tr("Create Tag")},
        {QStringLiteral("protocol"), protocol},
        {QStringLiteral("originalTag"), tag},
        {QStringLiteral("hint"), hint},
        {QStringLiteral("fields"), form.fields},
        {QStringLiteral("values"), form.values},
        {QStringLiteral("hasScript"), !source.tagSettings.value(kScriptConfigKey).toMap().isEmpty()},
    };
}

QVariantMap TagsLinkController::submitTagForm(const QString& protocol, const QString& original_tag,
                                              const QVariantMap& values)
{
    if (!active)
        return FormFailure(tr("Links editor is not active."));
    if (saving)
        return FormFailure(StillSaving());
    QString error;
    if (!ensureProtocolLoaded(protocol, error))
        return FormFailure(error);
    const QString original = original_tag.trimmed();
    const QString name = values.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        return FormFailure(tr("Tag name is required."));
    // A new name travels into link keys and driver settings; a stored one is
    // kept as it is.
    if (name != original) {
        error = TagsLinks::TagNameError(name);
        if (!error.isEmpty())
            return FormFailure(error);
    }

    TagForm::Submission submission;
    submission.type = ProtocolIf::GetProtocolTypeFromString(model.protocolType(protocol));
    submission.tagName = name;
    submission.protocolSettings = model.protocolCustomData(protocol);
    submission.values = values;
    if (!original.isEmpty())
        submission.data = model.tagConfig(protocol, original);
    QVariantMap& data = submission.data;
    const ProtocolType type = submission.type;

    error = TagForm::ForType(type).apply(submission);
    if (!error.isEmpty())
        return FormFailure(error);
    const bool sparkplug = SparkplugNode(type, submission.protocolSettings);
    if (sparkplug) {
        TagForm::ApplySparkplugFormValues(values, data);
        if (!ValidateSparkplugMetrics(protocol, original, name, data, error))
            return FormFailure(tr("Invalid Sparkplug B metric: %1").arg(error));
    }

    // A tag published as a Sparkplug metric is shown by the Sparkplug host,
    // never by the generated dashboard.
    const bool metric = sparkplug && data.value(QLatin1String(Protocols::kSparkplugMetricKey)).toBool();
    if (DashboardsEnabled(type, submission.protocolSettings) && !metric) {
        const auto linkedTo = [this, &protocol, &original](const QString& sql_protocol, const QString& sql_tag) {
            return model.hasForwardLink(protocol, original, sql_protocol, sql_tag);
        };
        error = TagForm::ApplyDashboardFormValues(values, linkedTo, data);
        if (!error.isEmpty())
            return FormFailure(error);
    } else if (type == ProtocolType::Mqtt || type == ProtocolType::MqttBroker) {
        TagForm::RemoveDashboardSettings(data);
    }

    error = ApplyScriptValues(values, TagScriptName(protocol, name), data);
    if (!error.isEmpty())
        return FormFailure(error);
    if (!model.upsertTag(protocol, original, name, data, error))
        return FormFailure(error);

    if (tagManagementProtocol == protocol)
        managedTag = name;
    if (senderProtocol == protocol && (senderTag.isEmpty() || senderTag == original))
        senderTag = name;
    return buildState(QString(), QString());
}

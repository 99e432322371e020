#include "report_settings_change.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

namespace runtime {

namespace {

bool IsReportKey(const QString& key)
{
    return key.startsWith(QLatin1String("AiReport")) && key != kReportConfigsSetting;
}

QString NameOf(const QVariant& config)
{
    return config.toMap().value(kReportNameMember).toString();
}

// The configurations by name, or nothing when one is no map, has no name or
// shares it with another.
std::optional<QHash<QString, QVariant>> ByName(const QVariantList& configs)
{
    QHash<QString, QVariant> named;
    for (const QVariant& config : configs) {
        if (config.metaType() != QMetaType::fromType<QVariantMap>())
            return std::nullopt;
        const QString name = NameOf(config);
        if (name.isEmpty() || named.contains(name))
            return std::nullopt;
        named.insert(name, config);
    }
    return named;
}

// The members of a configuration that differ, with its name; nothing when
// a member was removed, which a change cannot say.
std::optional<QVariantMap> ChangedMembers(const QVariantMap& before, const QVariantMap& after)
{
    QVariantMap changed{{kReportNameMember, after.value(kReportNameMember)}};
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (!after.contains(it.key()))
            return std::nullopt;
    }
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (const auto was = before.constFind(it.key()); was == before.constEnd() || *was != it.value())
            changed.insert(it.key(), it.value());
    }
    return changed;
}

bool ConfigsChanged(const QVariantMap& before, const QVariantMap& after, ReportSettingsChange& change)
{
    const QVariant was = before.value(kReportConfigsSetting);
    const QVariant is = after.value(kReportConfigsSetting);
    if (was == is)
        return true;
    const QVariantList wasList = was.toList();
    const QVariantList isList = is.toList();
    const std::optional<QHash<QString, QVariant>> old = ByName(wasList);
    if (!old || !ByName(isList))
        return false;
    QSet<QString> kept;
    for (const QVariant& config : isList) {
        const QString name = NameOf(config);
        kept.insert(name);
        const auto found = old->constFind(name);
        if (found == old->constEnd()) {
            change.configs.append(config);
            continue;
        }
        if (*found == config)
            continue;
        const std::optional<QVariantMap> changed = ChangedMembers(found->toMap(), config.toMap());
        if (!changed)
            return false;
        change.configs.append(*changed);
    }
    for (const QVariant& config : wasList) {
        if (const QString name = NameOf(config); !kept.contains(name))
            change.removed.append(name);
    }
    return true;
}

template <typename Check>
std::optional<QJsonArray> ArrayMember(const QJsonObject& params, const char* key, Check each)
{
    const QJsonValue value = params.value(QLatin1String(key));
    if (value.isUndefined())
        return QJsonArray();
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!each(element))
            return std::nullopt;
    }
    return array;
}

std::optional<ReportSettingsChange> Refused(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

}  // namespace

std::optional<ReportSettingsChange> ReportSettingsChange::Between(const QVariantMap& before, const QVariantMap& after)
{
    ReportSettingsChange change;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (!after.contains(it.key()))
            return std::nullopt;
    }
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (it.key() == kReportConfigsSetting)
            continue;
        const auto was = before.constFind(it.key());
        if (was != before.constEnd() && *was == it.value())
            continue;
        if (!IsReportKey(it.key()))
            return std::nullopt;
        change.settings.insert(it.key(), it.value());
    }
    if (!ConfigsChanged(before, after, change) || change.configs.size() + change.removed.size() > kMaxConfigs)
        return std::nullopt;
    // Said as a change, the order of the configurations may differ from the
    // one wanted: such a change is not one this can carry.
    QVariantMap applied = before;
    change.ApplyTo(applied);
    if (applied.value(kReportConfigsSetting) != after.value(kReportConfigsSetting))
        return std::nullopt;
    return change;
}

void ReportSettingsChange::ApplyTo(QVariantMap& settingsOfProtocol) const
{
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        settingsOfProtocol.insert(it.key(), it.value());
    if (configs.isEmpty() && removed.isEmpty())
        return;
    QHash<QString, qsizetype> changedAt;
    for (qsizetype i = 0; i < configs.size(); ++i)
        changedAt.insert(NameOf(configs.at(i)), i);
    const QSet<QString> gone(removed.cbegin(), removed.cend());
    QList<bool> placed(configs.size(), false);
    QVariantList result;
    for (const QVariant& config : settingsOfProtocol.value(kReportConfigsSetting).toList()) {
        const QString name = NameOf(config);
        if (gone.contains(name))
            continue;
        const auto changed = changedAt.constFind(name);
        if (changed == changedAt.constEnd()) {
            result.append(config);
        } else if (!placed.at(*changed)) {
            QVariantMap merged = config.toMap();
            const QVariantMap members = configs.at(*changed).toMap();
            for (auto it = members.constBegin(); it != members.constEnd(); ++it)
                merged.insert(it.key(), it.value());
            result.append(merged);
            placed[*changed] = true;
        }
    }
    for (qsizetype i = 0; i < configs.size(); ++i) {
        if (!placed.at(i))
            result.append(configs.at(i));
    }
    settingsOfProtocol.insert(kReportConfigsSetting, result);
}

qsizetype ReportSettingsChange::Entries() const
{
    qsizetype entries = removed.size();
    for (const QVariant& value : settings)
        entries += value.metaType() == QMetaType::fromType<QVariantList>() ? value.toList().size() + 1 : 1;
    for (const QVariant& config : configs)
        entries += config.toMap().value(QStringLiteral("reportItems")).toList().size() + 1;
    return entries;
}

QJsonObject ReportSettingsChange::ToJson() const
{
    return {{QStringLiteral("settings"), QJsonObject::fromVariantMap(settings)},
            {QStringLiteral("configs"), QJsonArray::fromVariantList(configs)},
            {QStringLiteral("removed"), QJsonArray::fromStringList(removed)}};
}

std::optional<ReportSettingsChange> ReportSettingsChange::FromJson(const QJsonObject& params, QString* error)
{
    ReportSettingsChange change;
    const QJsonValue settings = params.value(QStringLiteral("settings"));
    if (!settings.isUndefined() && !settings.isObject())
        return Refused(error, QStringLiteral("params.settings must be an object"));
    const QJsonObject settingsObject = settings.toObject();
    for (auto it = settingsObject.constBegin(); it != settingsObject.constEnd(); ++it) {
        if (!IsReportKey(it.key()))
            return Refused(error, QStringLiteral("'%1' is not a report setting").arg(it.key().left(100)));
        change.settings.insert(it.key(), it.value().toVariant());
    }

    QSet<QString> named;
    const auto newName = [&named](const QString& name) {
        if (name.isEmpty() || named.contains(name))
            return false;
        named.insert(name);
        return true;
    };
    const std::optional<QJsonArray> configs = ArrayMember(params, "configs", [&](const QJsonValue& config) {
        const QJsonValue name = config.toObject().value(kReportNameMember);
        return config.isObject() && name.isString() && newName(name.toString());
    });
    if (!configs)
        return Refused(error, QStringLiteral("params.configs must be report configurations with distinct names"));
    const std::optional<QJsonArray> removed = ArrayMember(params, "removed", [&](const QJsonValue& name) {
        return name.isString() && newName(name.toString());
    });
    if (!removed)
        return Refused(error, QStringLiteral("params.removed must be distinct names of other report configurations"));
    if (configs->size() + removed->size() > kMaxConfigs)
        return Refused(error, QStringLiteral("a change may name at most %1 report configurations").arg(kMaxConfigs));
    change.configs = configs->toVariantList();
    for (const QJsonValue& name : *removed)
        change.removed.append(name.toString());
    return change;
}

}  // namespace runtime

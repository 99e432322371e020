// Report settings are written by the window after its own checks, but any
// administrator can send them, and the report runner reads them hours later
// with nobody to tell: a value it cannot use is refused when it is sent.
#include "report_settings_check.h"

#include "protocol_if.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace Protocols {

namespace {

using Reason = std::optional<QString>;
using Check = std::function<Reason(const QJsonValue& value, const QJsonObject& settings)>;

const QString kFrequency = QStringLiteral("AiReportFrequency");
// The member of a report configuration that names it.
const QString kConfigurationName = QStringLiteral("reportName");

Reason Require(bool ok, const QString& reason)
{
    return ok ? Reason() : Reason(reason);
}

Check Truth()
{
    return [](const QJsonValue& value, const QJsonObject&) { return Require(value.isBool(), QStringLiteral("must be true or false")); };
}

Check Text()
{
    return [](const QJsonValue& value, const QJsonObject&) { return Require(value.isString(), QStringLiteral("must be text")); };
}

bool IsWholeNumber(const QJsonValue& value, double lowest, double highest)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::trunc(number) == number && number >= lowest && number <= highest;
}

Check WholeNumber(double lowest, double highest)
{
    return [lowest, highest](const QJsonValue& value, const QJsonObject&) {
        return Require(IsWholeNumber(value, lowest, highest),
                       QStringLiteral("must be a whole number from %1 to %2")
                           .arg(QString::number(lowest, 'f', 0), QString::number(highest, 'f', 0)));
    };
}

bool IsCustomFrequency(const QJsonObject& settings)
{
    return settings.value(kFrequency).toString().trimmed().compare(QLatin1String("custom"), Qt::CaseInsensitive) == 0;
}

// Any whole number of days is stored for the other frequencies, which do
// not read it; a custom interval needs at least one day.
Reason CustomDays(const QJsonValue& value, const QJsonObject& settings)
{
    const double lowest = IsCustomFrequency(settings) ? 1.0 : std::numeric_limits<int>::min();
    return WholeNumber(lowest, std::numeric_limits<int>::max())(value, settings);
}

// A configuration's days, read against its own frequency.
Reason ConfigurationCustomDays(const QJsonValue& value, const QJsonObject& config)
{
    return CustomDays(value, {{kFrequency, config.value(QLatin1String("frequency"))}});
}

Reason Frequency(const QJsonValue& value, const QJsonObject&)
{
    static const QSet<QString> known{QStringLiteral("daily"), QStringLiteral("weekly"), QStringLiteral("monthly"),
                                     QStringLiteral("custom")};
    return Require(value.isString() && known.contains(value.toString().trimmed().toLower()),
                   QStringLiteral("must be Daily, Weekly, Monthly or Custom"));
}

// An item as the window writes it: an object whose named members, where
// given, are of the types the runner reads.
bool IsItem(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject item = value.toObject();
    for (const char* key : {"tag", "observation", "displayName", "unit"}) {
        const QJsonValue member = item.value(QLatin1String(key));
        if (!member.isUndefined() && !member.isString())
            return false;
    }
    const QJsonValue enabled = item.value(QLatin1String("enabled"));
    return enabled.isUndefined() || enabled.isBool();
}

bool IsItemList(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray items = value.toArray();
    return std::all_of(items.begin(), items.end(), IsItem);
}

const QString kItemsReason =
    QStringLiteral("must be a list of items, each an object with text 'tag', 'observation', 'displayName' and 'unit' "
                   "and a true or false 'enabled' where given");

Reason Items(const QJsonValue& value, const QJsonObject&)
{
    return Require(IsItemList(value), kItemsReason);
}

Reason TagNames(const QJsonValue& value, const QJsonObject&)
{
    const QJsonArray tags = value.toArray();
    return Require(value.isArray() && std::all_of(tags.begin(), tags.end(), [](const QJsonValue& tag) { return tag.isString(); }),
                   QStringLiteral("must be a list of tag names"));
}

// The members of a report configuration as the window's report form writes
// them, each with its check; members it does not write are left as they are.
const std::vector<std::pair<QString, Check>>& ConfigurationMemberChecks()
{
    static const std::vector<std::pair<QString, Check>> checks{
        {QStringLiteral("frequency"), Frequency},
        {QStringLiteral("customDays"), ConfigurationCustomDays},
        {QStringLiteral("pastDataDays"), WholeNumber(1, 365)},
        {QStringLiteral("smtpPort"), WholeNumber(1, 65535)},
        {QStringLiteral("isolationForestEnabled"), Truth()},
        {QStringLiteral("email"), Text()},
        {QStringLiteral("recipientEmails"), Text()},
        {QStringLiteral("smtpHost"), Text()},
        {QStringLiteral("promptExtra"), Text()},
        {QStringLiteral("emailMessageExtra"), Text()},
        {QStringLiteral("reportLanguage"), Text()},
    };
    return checks;
}

Reason Configurations(const QJsonValue& value, const QJsonObject&)
{
    if (!value.isArray())
        return QStringLiteral("must be a list of report configurations");
    QSet<QString> names;
    for (const QJsonValue& entry : value.toArray()) {
        const QJsonObject config = entry.toObject();
        const QJsonValue name = config.value(kConfigurationName);
        if (!entry.isObject() || !name.isString() || name.toString().trimmed().isEmpty())
            return QStringLiteral("must be a list of report configurations, each with a name");
        const QString trimmed = name.toString().trimmed();
        if (names.contains(trimmed))
            return QStringLiteral("names the report configuration '%1' more than once").arg(trimmed);
        names.insert(trimmed);
        const QJsonValue items = config.value(QLatin1String("reportItems"));
        if (!items.isUndefined() && !IsItemList(items))
            return QStringLiteral("gives the report configuration '%1' items that are not a list of items").arg(trimmed);
        for (const auto& [member, check] : ConfigurationMemberChecks()) {
            const QJsonValue given = config.value(member);
            if (given.isUndefined())
                continue;
            if (const Reason reason = check(given, config))
                return QStringLiteral("gives the report configuration '%1' a '%2' that %3").arg(trimmed, member, *reason);
        }
    }
    return std::nullopt;
}

// Each report key the runner or the window reads, with its check.
const std::vector<std::pair<QString, Check>>& Checks()
{
    static const std::vector<std::pair<QString, Check>> checks{
        {QStringLiteral("AiReportsEnabled"), Truth()},
        {QStringLiteral("AiReportIsolationForestEnabled"), Truth()},
        {QStringLiteral("AiReportItems"), Items},
        {QStringLiteral("AiReportTags"), TagNames},
        {QStringLiteral("AiReportConfigs"), Configurations},
        {kFrequency, Frequency},
        {QStringLiteral("AiReportCustomDays"), CustomDays},
        {QStringLiteral("AiReportCustomSeconds"), WholeNumber(0, 9007199254740992.0)},
        {QStringLiteral("AiReportPastDataDays"), WholeNumber(1, 365)},
        {QStringLiteral("AiReportEmailSmtpPort"), WholeNumber(1, 65535)},
        {QStringLiteral("AiReportActiveName"), Text()},
        {QStringLiteral("AiReportEmail"), Text()},
        {QStringLiteral("AiReportRecipientEmails"), Text()},
        {QStringLiteral("AiReportEmailSmtpHost"), Text()},
        {QStringLiteral("AiReportEmailSmtp"), Text()},
        {QStringLiteral("AiReportPromptExtra"), Text()},
        {QStringLiteral("AiReportEmailMessageExtra"), Text()},
        {QStringLiteral("AiReportLanguage"), Text()},
        {QStringLiteral("AiReportIsolationModelPath"), Text()},
    };
    return checks;
}

const QString kReportPrefix = QStringLiteral("AiReport");

// The report keys the runner writes of itself, and the mail password that
// the secret checks look after; any value of theirs is taken.
const QSet<QString>& RunnerKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("AiReportEmailPassword"),          QStringLiteral("AiReportTimeZone"),
        QStringLiteral("AiReportIsolationLastTrainUtc"),  QStringLiteral("AiReportIsolationLastAnalysisUtc"),
        QStringLiteral("AiReportIsolationLastAnalysisJson"), QStringLiteral("AiReportIsolationLastError"),
        QStringLiteral("AiReportLastRunUtc"),             QStringLiteral("AiReportLastLlmUtc"),
        QStringLiteral("AiReportLastLlmRawResponse"),     QStringLiteral("AiReportLastLlmReport"),
        QStringLiteral("AiReportLastEmailUtc"),           QStringLiteral("AiReportLastEmailError"),
        QStringLiteral("AiReportLastEmailAlert"),         QStringLiteral("AiReportLastVerdict"),
        QStringLiteral("AiReportLastFullTechnicalReport"),
    };
    return keys;
}

bool IsKnownReportKey(const QString& key)
{
    if (RunnerKeys().contains(key))
        return true;
    const auto& checks = Checks();
    return std::any_of(checks.cbegin(), checks.cend(), [&](const auto& check) { return check.first == key; });
}

}  // namespace

std::optional<QString> BadReportSetting(const QString& protocol, const QJsonObject& settings,
                                        const QJsonObject& context)
{
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        if (it.key().startsWith(kReportPrefix) && !IsKnownReportKey(it.key()))
            return QStringLiteral("report setting '%1' of protocol '%2' is not one the report runner reads")
                .arg(it.key(), protocol);
    }
    for (const auto& [key, check] : Checks()) {
        const QJsonValue value = settings.value(key);
        if (value.isUndefined())
            continue;
        if (const Reason reason = check(value, context))
            return QStringLiteral("report setting '%1' of protocol '%2' %3").arg(key, protocol, *reason);
    }
    return std::nullopt;
}

std::optional<QString> BadReportConfigurationMember(const QString& member, const QJsonValue& value,
                                                    const QJsonObject& config)
{
    for (const auto& [name, check] : ConfigurationMemberChecks()) {
        if (name == member)
            return check(value, config);
    }
    return std::nullopt;
}

QJsonObject ReportSettingsOf(const QMap<QString, QVariant>& settings)
{
    QJsonObject report;
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        if (it.key().startsWith(kReportPrefix))
            report.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    return report;
}

std::optional<QString> ReportSettingWithoutRunner(const QString& protocol, const QString& type,
                                                 const QJsonObject& settings)
{
    if (ProtocolIf::GetProtocolTypeFromString(type) == ProtocolType::SqlDatabase)
        return std::nullopt;
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        if (it.key().startsWith(kReportPrefix))
            return QStringLiteral("report setting '%1' of protocol '%2' is refused: only an SQL Database protocol "
                                  "runs reports")
                .arg(it.key(), protocol);
    }
    return std::nullopt;
}

}  // namespace Protocols

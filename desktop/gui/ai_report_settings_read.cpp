// Reading the AI report settings: normalising what a protocol stores, as
// other clients and older versions may have written it.
#include "ai_report_settings.h"

#include "report_language.h"

#include <algorithm>

namespace AiReportSettings {

namespace {

const QString kConfigs = QStringLiteral("AiReportConfigs");
const QString kActiveName = QStringLiteral("AiReportActiveName");
const QString kItems = QStringLiteral("AiReportItems");
const QString kTags = QStringLiteral("AiReportTags");
const QString kLanguage = QStringLiteral("AiReportLanguage");

QString Language(const QVariantMap& custom_data)
{
    return AiReport::NormalizeReportLanguage(custom_data.value(kLanguage, QStringLiteral("English")).toString());
}

QVariantMap DefaultConfig(const QVariantMap& custom_data, const QSet<QString>& tags)
{
    QStringList fallback;
    for (const QVariant& name : custom_data.value(kTags).toList())
        fallback << name.toString();
    return {{QStringLiteral("reportName"), QString()},
            {QStringLiteral("reportItems"),
             NormalizeReportItems(custom_data.value(kItems).toList(), tags, custom_data, fallback)},
            {QStringLiteral("frequency"), QStringLiteral("Daily")},
            {QStringLiteral("customDays"), 1},
            {QStringLiteral("pastDataDays"), 30},
            {QStringLiteral("recipientEmails"), QString()},
            {QStringLiteral("isolationForestEnabled"), false},
            {QStringLiteral("promptExtra"), QString()},
            {QStringLiteral("emailMessageExtra"), QString()},
            {QStringLiteral("reportLanguage"), Language(custom_data)}};
}

QVariantList TagRows(const QVariantMap& selected, const QStringList& tags)
{
    QHash<QString, QVariantMap> byTag;
    for (const QVariant& entry : selected.value(QStringLiteral("reportItems")).toList()) {
        const QVariantMap item = entry.toMap();
        byTag.insert(item.value(QStringLiteral("tag")).toString().trimmed(), item);
    }
    QVariantList rows;
    for (const QString& tag : tags) {
        rows << byTag.value(tag, {{QStringLiteral("tag"), tag},
                                  {QStringLiteral("enabled"), false},
                                  {QStringLiteral("observation"), QString()}});
    }
    return rows;
}

}  // namespace

SharedAccount ReadSharedAccount(const QVariantMap& custom_data)
{
    SharedAccount account;
    account.email = custom_data.value(QStringLiteral("AiReportEmail")).toString();
    account.password = custom_data.value(QStringLiteral("AiReportEmailPassword")).toString();
    account.host = custom_data.value(QStringLiteral("AiReportEmailSmtpHost")).toString().trimmed();
    const int port = custom_data.value(QStringLiteral("AiReportEmailSmtpPort"), kDefaultSmtpPort).toInt();
    account.port = port >= 1 && port <= 65535 ? port : kDefaultSmtpPort;
    return account;
}

QString NormalizeReportFrequency(const QString& text)
{
    const QString lower = text.trimmed().toLower();
    for (const char* known : {"Daily", "Weekly", "Monthly", "Custom"}) {
        if (lower == QString::fromLatin1(known).toLower())
            return QString::fromLatin1(known);
    }
    return {};
}

QString FormatSmtpAddress(const QString& host, int port)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty() || port < 1)
        return trimmed;
    return QStringLiteral("%1:%2").arg(trimmed).arg(port);
}

std::pair<QString, int> ParseSmtpAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && colon < trimmed.size() - 1) {
        bool numeric = false;
        const int port = trimmed.mid(colon + 1).trimmed().toInt(&numeric, 10);
        if (numeric)
            return {trimmed.left(colon).trimmed(), port};
    }
    return {trimmed, 0};
}

void MergeReportItemLabels(QVariantMap& target, const QVariantMap& source, const QVariantList& protocol_items)
{
    const QString tag = target.value(QStringLiteral("tag")).toString();
    for (const QString key : {QStringLiteral("displayName"), QStringLiteral("unit")}) {
        QString value = source.value(key).toString().trimmed();
        for (auto it = protocol_items.cbegin(); value.isEmpty() && it != protocol_items.cend(); ++it) {
            const QVariantMap item = it->toMap();
            if (item.value(QStringLiteral("tag")).toString().trimmed() == tag)
                value = item.value(key).toString().trimmed();
        }
        if (!value.isEmpty())
            target.insert(key, value);
    }
}

QVariantList NormalizeReportItems(const QVariantList& items, const QSet<QString>& tags, const QVariantMap& custom_data,
                                  const QStringList& fallback_names)
{
    const QVariantList protocolItems = custom_data.value(kItems).toList();
    QSet<QString> taken;
    QVariantList normalized;
    for (const QVariant& entry : items) {
        const QVariantMap source = entry.toMap();
        const QString tag = source.value(QStringLiteral("tag")).toString().trimmed();
        if (tag.isEmpty() || !tags.contains(tag) || taken.contains(tag))
            continue;
        taken.insert(tag);
        QVariantMap item{{QStringLiteral("tag"), tag},
                         {QStringLiteral("enabled"), source.value(QStringLiteral("enabled"), true).toBool()},
                         {QStringLiteral("observation"), source.value(QStringLiteral("observation")).toString()}};
        MergeReportItemLabels(item, source, protocolItems);
        normalized << item;
    }
    for (const QString& name : fallback_names) {
        const QString tag = name.trimmed();
        if (tag.isEmpty() || !tags.contains(tag) || taken.contains(tag))
            continue;
        taken.insert(tag);
        normalized << QVariantMap{{QStringLiteral("tag"), tag},
                                  {QStringLiteral("enabled"), true},
                                  {QStringLiteral("observation"), QString()}};
    }
    return normalized;
}

QVariantMap NormalizeReportConfig(const SharedAccount& account, const QVariantMap& custom_data,
                                  const QSet<QString>& tags, const QVariantMap& stored)
{
    const QString frequency =
        NormalizeReportFrequency(stored.value(QStringLiteral("frequency"), QStringLiteral("Daily")).toString());
    const QVariant language = stored.value(QStringLiteral("reportLanguage"));
    return {
        {QStringLiteral("reportName"), stored.value(QStringLiteral("reportName")).toString().trimmed()},
        {QStringLiteral("reportItems"),
         NormalizeReportItems(stored.value(QStringLiteral("reportItems")).toList(), tags, custom_data, {})},
        {QStringLiteral("frequency"), frequency.isEmpty() ? QStringLiteral("Daily") : frequency},
        {QStringLiteral("customDays"), std::max(1, stored.value(QStringLiteral("customDays"), 1).toInt())},
        {QStringLiteral("pastDataDays"), std::clamp(stored.value(QStringLiteral("pastDataDays"), 30).toInt(), 1, 365)},
        {QStringLiteral("email"), account.email},
        {QStringLiteral("recipientEmails"), stored.value(QStringLiteral("recipientEmails")).toString()},
        // Only the flat key holds the password: a copy inside a configuration
        // would not be kept as a secret.
        {QStringLiteral("password"), account.password},
        {QStringLiteral("isolationForestEnabled"), stored.value(QStringLiteral("isolationForestEnabled")).toBool()},
        {QStringLiteral("smtpHost"), account.host},
        {QStringLiteral("smtpPort"), account.port},
        {QStringLiteral("promptExtra"), stored.value(QStringLiteral("promptExtra")).toString()},
        {QStringLiteral("emailMessageExtra"), stored.value(QStringLiteral("emailMessageExtra")).toString()},
        {QStringLiteral("reportLanguage"), language.isValid() ? AiReport::NormalizeReportLanguage(language.toString())
                                                              : Language(custom_data)},
    };
}

QVariantMap ReadReportSettings(const ProtocolData& data)
{
    const QVariantMap& custom = data.customData;
    const SharedAccount account = ReadSharedAccount(custom);
    const QStringList tagNames = data.tags.keys();  // QMap: case-sensitive order
    const QSet<QString> tags(tagNames.cbegin(), tagNames.cend());

    QVariantList configs;
    QSet<QString> names;
    for (const QVariant& entry : custom.value(kConfigs).toList()) {
        const QVariantMap config = NormalizeReportConfig(account, custom, tags, entry.toMap());
        const QString name = config.value(QStringLiteral("reportName")).toString();
        if (name.isEmpty() || names.contains(name))
            continue;
        names.insert(name);
        configs << config;
    }
    QString active = custom.value(kActiveName).toString().trimmed();
    if (!names.contains(active))
        active = configs.isEmpty() ? QString() : configs.first().toMap().value(QStringLiteral("reportName")).toString();
    QVariantMap selected = DefaultConfig(custom, tags);
    for (const QVariant& config : configs) {
        if (config.toMap().value(QStringLiteral("reportName")).toString() == active)
            selected = config.toMap();
    }

    QVariantMap answer{{QStringLiteral("ok"), true},
                       {QStringLiteral("reportConfigs"), configs},
                       {QStringLiteral("activeReportName"), active},
                       {QStringLiteral("reportName"), selected.value(QStringLiteral("reportName")).toString()},
                       {QStringLiteral("tagRows"), TagRows(selected, tagNames)}};
    for (const char* key : {"frequency", "customDays", "pastDataDays", "recipientEmails", "isolationForestEnabled",
                            "promptExtra", "emailMessageExtra", "reportLanguage"})
        answer.insert(QString::fromLatin1(key), selected.value(QString::fromLatin1(key)));
    answer.insert(QStringLiteral("email"), account.email);
    answer.insert(QStringLiteral("password"), account.password);
    answer.insert(QStringLiteral("smtpHost"), account.host);
    answer.insert(QStringLiteral("smtpPort"), account.port);
    answer.insert(QStringLiteral("smtp"), FormatSmtpAddress(account.host, account.port));
    return answer;
}

}  // namespace AiReportSettings

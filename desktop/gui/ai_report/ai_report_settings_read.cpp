// Reading the AI report settings: normalising what a protocol stores, as
// other clients and older versions may have written it.
#include "ai_report/ai_report_settings.h"

#include "report_language.h"

#include <QSet>
#include <algorithm>
#include <vector>

namespace AiReportSettings {

namespace {

const QString kActiveName = QStringLiteral("AiReportActiveName");
const QString kItems = QStringLiteral("AiReportItems");
const QString kTags = QStringLiteral("AiReportTags");
const QString kLanguage = QStringLiteral("AiReportLanguage");
const QString kLabelKeys[] = {QStringLiteral("displayName"), QStringLiteral("unit")};

QString Language(const QVariantMap& custom_data)
{
    return AiReport::NormalizeReportLanguage(custom_data.value(kLanguage, QStringLiteral("English")).toString());
}

QVariantMap DefaultConfig(const QVariantMap& custom_data, const TagPositions& tags, const ReportItemLabels& labels)
{
    QStringList fallback;
    for (const QVariant& name : custom_data.value(kTags).toList())
        fallback << name.toString();
    return {{QStringLiteral("reportName"), QString()},
            {QStringLiteral("reportItems"),
             NormalizeReportItems(custom_data.value(kItems).toList(), tags, labels, fallback)},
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

// An item as this program stores it is handed on as it is: a large
// protocol's items nearly all are, and a new map for each was most of the
// cost of reading them.
bool IsNormalItem(const QVariantMap& source, const QString& tag, const ReportItemLabels& labels)
{
    if (source.size() != 3 || labels.contains(tag))
        return false;
    const auto enabled = source.constFind(QStringLiteral("enabled"));
    const auto observation = source.constFind(QStringLiteral("observation"));
    const auto name = source.constFind(QStringLiteral("tag"));
    return enabled != source.cend() && enabled->metaType() == QMetaType::fromType<bool>() &&
           observation != source.cend() && observation->metaType() == QMetaType::fromType<QString>() &&
           name != source.cend() && name->metaType() == QMetaType::fromType<QString>() &&
           name->toString() == tag;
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

ReportItemLabels IndexReportItemLabels(const QVariantList& protocol_items)
{
    ReportItemLabels labels;
    for (const QVariant& entry : protocol_items) {
        const QVariantMap item = entry.toMap();
        const QString tag = item.value(QStringLiteral("tag")).toString().trimmed();
        for (const QString& key : kLabelKeys) {
            const QString value = item.value(key).toString().trimmed();
            if (!value.isEmpty() && !labels.value(tag).contains(key))
                labels[tag].insert(key, value);
        }
    }
    return labels;
}

void MergeReportItemLabels(QVariantMap& target, const QVariantMap& source, const ReportItemLabels& labels)
{
    const auto known = labels.constFind(target.value(QStringLiteral("tag")).toString());
    for (const QString& key : kLabelKeys) {
        QString value = source.value(key).toString().trimmed();
        if (value.isEmpty() && known != labels.cend())
            value = known->value(key).toString();
        if (!value.isEmpty())
            target.insert(key, value);
    }
}

QVariantList NormalizeReportItems(const QVariantList& items, const TagPositions& tags,
                                  const ReportItemLabels& labels, const QStringList& fallback_names)
{
    // One mark per tag of the protocol: the first item of a tag wins.
    std::vector<bool> taken(tags.size());
    const auto take = [&](const QString& tag) {
        const auto position = tags.constFind(tag);
        if (tag.isEmpty() || position == tags.cend() || taken[*position])
            return false;
        taken[*position] = true;
        return true;
    };
    QVariantList normalized;
    normalized.reserve(items.size() + fallback_names.size());
    for (const QVariant& entry : items) {
        const QVariantMap source = entry.toMap();
        const QString tag = source.value(QStringLiteral("tag")).toString().trimmed();
        if (!take(tag))
            continue;
        if (IsNormalItem(source, tag, labels)) {
            normalized << entry;
            continue;
        }
        QVariantMap item{{QStringLiteral("tag"), tag},
                         {QStringLiteral("enabled"), source.value(QStringLiteral("enabled"), true).toBool()},
                         {QStringLiteral("observation"), source.value(QStringLiteral("observation")).toString()}};
        MergeReportItemLabels(item, source, labels);
        normalized << item;
    }
    for (const QString& name : fallback_names) {
        const QString tag = name.trimmed();
        if (!take(tag))
            continue;
        normalized << QVariantMap{{QStringLiteral("tag"), tag},
                                  {QStringLiteral("enabled"), true},
                                  {QStringLiteral("observation"), QString()}};
    }
    return normalized;
}

QVariantMap NormalizeReportConfig(const SharedAccount& account, const QVariantMap& custom_data,
                                  const TagPositions& tags, const ReportItemLabels& labels,
                                  const QVariantMap& stored)
{
    const QString frequency =
        NormalizeReportFrequency(stored.value(QStringLiteral("frequency"), QStringLiteral("Daily")).toString());
    const QVariant language = stored.value(QStringLiteral("reportLanguage"));
    return {
        {QStringLiteral("reportName"), stored.value(QStringLiteral("reportName")).toString().trimmed()},
        {QStringLiteral("reportItems"),
         NormalizeReportItems(stored.value(QStringLiteral("reportItems")).toList(), tags, labels, {})},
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
    TagPositions tags;
    tags.reserve(tagNames.size());
    for (const QString& name : tagNames)
        tags.insert(name, tags.size());
    const ReportItemLabels labels = IndexReportItemLabels(custom.value(kItems).toList());

    QVariantList configs;
    QSet<QString> names;
    for (const QVariant& entry : custom.value(kConfigs).toList()) {
        const QVariantMap config = NormalizeReportConfig(account, custom, tags, labels, entry.toMap());
        const QString name = config.value(QStringLiteral("reportName")).toString();
        if (name.isEmpty() || names.contains(name))
            continue;
        names.insert(name);
        configs << config;
    }
    QString active = custom.value(kActiveName).toString().trimmed();
    if (!names.contains(active))
        active = configs.isEmpty() ? QString() : configs.first().toMap().value(QStringLiteral("reportName")).toString();
    QVariantMap selected = DefaultConfig(custom, tags, labels);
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

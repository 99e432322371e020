// Saving and deleting AI report configurations. The sender, recipients and
// SMTP host end up in SMTP commands, so they are checked here, before they
// reach the service.
#include "ai_report/ai_report_settings.h"

#include "report_language.h"
#include "report_settings_check.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace AiReportSettings {

namespace {

const QString kPassword = QStringLiteral("password");

QString Tr(const char* text)
{
    return QCoreApplication::translate("ViewModel", text);
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// One address: a single "@" with text on both sides, no blanks and no
// control characters.
bool IsOneAddress(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at <= 0 || at == text.size() - 1 || text.count(QLatin1Char('@')) != 1)
        return false;
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char(';') || c == QLatin1Char(',');
    });
}

// The recipients as the runner will read them, one "; " between two; a line
// break separates like a semicolon.
std::optional<QString> NormalizeRecipients(const QString& text, QString& error)
{
    static const QRegularExpression separators(QStringLiteral("[;\\r\\n]"));
    QStringList recipients;
    for (const QString& piece : text.split(separators, Qt::SkipEmptyParts)) {
        const QString address = piece.trimmed();
        if (address.isEmpty())
            continue;
        if (!IsOneAddress(address)) {
            error = Tr("Recipient '%1' must be one e-mail address.").arg(address);
            return std::nullopt;
        }
        recipients << address;
    }
    if (recipients.size() > kMaxRecipients) {
        error = Tr("At most %1 recipients are allowed.").arg(kMaxRecipients);
        return std::nullopt;
    }
    return recipients.join(QStringLiteral("; "));
}

QString CheckExtraText(const QString& text, const char* label)
{
    if (text.size() > kMaxExtraTextLength)
        return Tr("%1 must be at most %2 characters.").arg(Tr(label)).arg(kMaxExtraTextLength);
    return {};
}

// Items of known tags, one per tag, in the order given.
QVariantList FilterItems(const QVariantList& entries, const QSet<QString>& allowed, const QVariantList& protocol_items,
                         QVariantList& enabled_tags)
{
    const ReportItemLabels labels = IndexReportItemLabels(protocol_items);
    QSet<QString> taken;
    QVariantList items;
    for (const QVariant& entry : entries) {
        const QVariantMap source = entry.toMap();
        const QString tag = source.value(QStringLiteral("tag")).toString().trimmed();
        if (tag.isEmpty() || !allowed.contains(tag) || taken.contains(tag))
            continue;
        taken.insert(tag);
        QVariantMap item{{QStringLiteral("tag"), tag},
                         {QStringLiteral("enabled"), source.value(QStringLiteral("enabled")).toBool()},
                         {QStringLiteral("observation"), source.value(QStringLiteral("observation")).toString()}};
        MergeReportItemLabels(item, source, labels);
        items << item;
        if (item.value(QStringLiteral("enabled")).toBool())
            enabled_tags << tag;
    }
    return items;
}

QSet<QString> TagSet(const ProtocolData& data)
{
    const QStringList names = data.tags.keys();
    return QSet<QString>(names.cbegin(), names.cend());
}

// Writes the flat keys the runner reads from one configuration; customDays
// as the caller wants it stored.
void WriteActiveKeys(ProtocolData& data, const QVariantMap& config, const QVariantList& items,
                     const QVariantList& enabled_tags, int custom_days)
{
    data.SetCustomProtocolData(QStringLiteral("AiReportItems"), items);
    data.SetCustomProtocolData(QStringLiteral("AiReportTags"), enabled_tags);
    data.SetCustomProtocolData(QStringLiteral("AiReportFrequency"), config.value(QStringLiteral("frequency")));
    data.SetCustomProtocolData(QStringLiteral("AiReportCustomDays"), custom_days);
    data.SetCustomProtocolData(QStringLiteral("AiReportCustomSeconds"), std::max(custom_days, 1) * 86400);
    data.SetCustomProtocolData(QStringLiteral("AiReportPastDataDays"), config.value(QStringLiteral("pastDataDays")));
    data.SetCustomProtocolData(QStringLiteral("AiReportIsolationForestEnabled"),
                               config.value(QStringLiteral("isolationForestEnabled")).toBool());
    data.SetCustomProtocolData(QStringLiteral("AiReportRecipientEmails"),
                               config.value(QStringLiteral("recipientEmails")).toString().trimmed());
    data.SetCustomProtocolData(QStringLiteral("AiReportPromptExtra"),
                               config.value(QStringLiteral("promptExtra")).toString());
    data.SetCustomProtocolData(QStringLiteral("AiReportEmailMessageExtra"),
                               config.value(QStringLiteral("emailMessageExtra")).toString());
    data.SetCustomProtocolData(QStringLiteral("AiReportLanguage"),
                               AiReport::NormalizeReportLanguage(config.value(QStringLiteral("reportLanguage")).toString()));
}

// The stored configurations with trimmed, unique, non-empty names.
QList<QVariantMap> StoredConfigs(const ProtocolData& data)
{
    QSet<QString> seen;
    QList<QVariantMap> configs;
    for (const QVariant& entry : data.customData.value(kConfigs).toList()) {
        QVariantMap config = entry.toMap();
        const QString name = config.value(QStringLiteral("reportName")).toString().trimmed();
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        config.insert(QStringLiteral("reportName"), name);
        // Copies of the password written by earlier versions go with the
        // next write.
        config.remove(kPassword);
        configs << config;
    }
    return configs;
}

QVariantList ToList(const QList<QVariantMap>& configs)
{
    QVariantList list;
    for (const QVariantMap& config : configs)
        list << config;
    return list;
}

struct Validated {
    QString name;
    QString frequency;
    int customDays = 1;
    int pastDataDays = 30;
    QString email;
    QString recipients;
    QString host;
    int port = kDefaultSmtpPort;
};

QString Validate(const QVariantMap& request, Validated& out)
{
    out.name = request.value(QStringLiteral("reportName")).toString().trimmed();
    if (out.name.isEmpty())
        return Tr("Report name is required.");
    if (out.name.size() > kMaxReportNameLength)
        return Tr("Report name must be at most %1 characters.").arg(kMaxReportNameLength);
    out.frequency = NormalizeReportFrequency(request.value(QStringLiteral("frequency"), QStringLiteral("Daily")).toString());
    if (out.frequency.isEmpty())
        return Tr("Invalid report frequency.");
    // Numbers are held to the rules the service holds every client to, so
    // that the window never sends what the service would refuse: a number,
    // not a text of digits, and within its range.
    const QJsonObject sent{{QStringLiteral("frequency"), out.frequency},
                           {QStringLiteral("customDays"), QJsonValue::fromVariant(request.value(QStringLiteral("customDays"), 1))},
                           {QStringLiteral("pastDataDays"), QJsonValue::fromVariant(request.value(QStringLiteral("pastDataDays"), 30))},
                           {QStringLiteral("smtpPort"), QJsonValue::fromVariant(request.value(QStringLiteral("smtpPort"), kDefaultSmtpPort))}};
    const auto refused = [&sent](const QString& member) {
        return Protocols::BadReportConfigurationMember(member, sent.value(member), sent).has_value();
    };
    if (refused(QStringLiteral("customDays")))
        return out.frequency == QLatin1String("Custom") ? Tr("Custom frequency must be a positive number of days.")
                                                        : Tr("Custom days must be a whole number.");
    out.customDays = sent.value(QStringLiteral("customDays")).toInt();
    if (refused(QStringLiteral("pastDataDays")))
        return Tr("Past data days must be between 1 and 365.");
    out.pastDataDays = sent.value(QStringLiteral("pastDataDays")).toInt();

    out.email = request.value(QStringLiteral("email")).toString().trimmed();
    if (HasLineBreak(out.email))
        return Tr("%1 must not contain line breaks.").arg(Tr("Sender email"));
    if (!out.email.isEmpty() && !IsOneAddress(out.email))
        return Tr("Sender email must be one e-mail address.");
    QString error;
    const std::optional<QString> recipients =
        NormalizeRecipients(request.value(QStringLiteral("recipientEmails")).toString(), error);
    if (!recipients)
        return error;
    out.recipients = *recipients;

    out.host = request.value(QStringLiteral("smtpHost")).toString().trimmed();
    QJsonValue port = sent.value(QStringLiteral("smtpPort"));
    if (out.host.isEmpty() && request.contains(QStringLiteral("smtp"))) {
        const auto [host, written] = ParseSmtpAddress(request.value(QStringLiteral("smtp")).toString());
        out.host = host;
        if (written > 0)
            port = written;
    }
    if (Protocols::BadReportConfigurationMember(QStringLiteral("smtpPort"), port, sent))
        return Tr("SMTP port must be between 1 and 65535.");
    out.port = port.toInt();
    if (HasLineBreak(out.host))
        return Tr("%1 must not contain line breaks.").arg(Tr("SMTP host"));

    if (const QString tooLong = CheckExtraText(request.value(QStringLiteral("promptExtra")).toString(),
                                               QT_TRANSLATE_NOOP("ViewModel", "Extra prompt text"));
        !tooLong.isEmpty())
        return tooLong;
    return CheckExtraText(request.value(QStringLiteral("emailMessageExtra")).toString(),
                          QT_TRANSLATE_NOOP("ViewModel", "Extra email message text"));
}

}  // namespace

QString SaveReportConfig(ProtocolData& data, const QVariantMap& request)
{
    Validated valid;
    if (const QString error = Validate(request, valid); !error.isEmpty())
        return error;

    QSet<QString> allowed = TagSet(data);
    for (const QVariant& tag : request.value(QStringLiteral("availableTags")).toList()) {
        if (const QString name = tag.toString().trimmed(); !name.isEmpty())
            allowed.insert(name);
    }
    QVariantList enabledTags;
    const QVariantList items = FilterItems(request.value(QStringLiteral("reportItems")).toList(), allowed,
                                           data.customData.value(QStringLiteral("AiReportItems")).toList(), enabledTags);

    const QVariantMap saved{
        {QStringLiteral("reportName"), valid.name},
        {QStringLiteral("reportItems"), items},
        {QStringLiteral("frequency"), valid.frequency},
        {QStringLiteral("customDays"), valid.customDays},
        {QStringLiteral("pastDataDays"), valid.pastDataDays},
        {QStringLiteral("email"), valid.email},
        {QStringLiteral("recipientEmails"), valid.recipients},
        {QStringLiteral("isolationForestEnabled"), request.value(QStringLiteral("isolationForestEnabled")).toBool()},
        {QStringLiteral("smtpHost"), valid.host},
        {QStringLiteral("smtpPort"), valid.port},
        {QStringLiteral("promptExtra"), request.value(QStringLiteral("promptExtra")).toString()},
        {QStringLiteral("emailMessageExtra"), request.value(QStringLiteral("emailMessageExtra")).toString()},
        {QStringLiteral("reportLanguage"),
         AiReport::NormalizeReportLanguage(request.value(QStringLiteral("reportLanguage"), QStringLiteral("English")).toString())},
    };
    WriteActiveKeys(data, saved, items, enabledTags, valid.customDays);
    data.SetCustomProtocolData(QStringLiteral("AiReportEmail"), valid.email);
    data.SetCustomProtocolData(QStringLiteral("AiReportEmailPassword"), request.value(kPassword).toString());
    data.SetCustomProtocolData(QStringLiteral("AiReportEmailSmtpHost"), valid.host);
    data.SetCustomProtocolData(QStringLiteral("AiReportEmailSmtpPort"), valid.port);
    data.SetCustomProtocolData(QStringLiteral("AiReportEmailSmtp"), FormatSmtpAddress(valid.host, valid.port));

    QList<QVariantMap> configs = StoredConfigs(data);
    bool replaced = false;
    for (QVariantMap& config : configs) {
        if (config.value(QStringLiteral("reportName")).toString() == valid.name) {
            config = saved;
            replaced = true;
            continue;
        }
        config.insert(QStringLiteral("email"), valid.email);
        config.insert(QStringLiteral("smtpHost"), valid.host);
        config.insert(QStringLiteral("smtpPort"), valid.port);
    }
    if (!replaced)
        configs << saved;
    data.SetCustomProtocolData(kConfigs, ToList(configs));
    data.SetCustomProtocolData(QStringLiteral("AiReportActiveName"), valid.name);
    return {};
}

QString DeleteReportConfig(ProtocolData& data, const QString& report_name, QString& active_name)
{
    const QString name = report_name.trimmed();
    if (name.isEmpty())
        return Tr("Report name is required.");
    QList<QVariantMap> configs = StoredConfigs(data);
    const auto found = std::find_if(configs.cbegin(), configs.cend(), [&name](const QVariantMap& config) {
        return config.value(QStringLiteral("reportName")).toString() == name;
    });
    if (found == configs.cend())
        return Tr("Report configuration was not found.");
    configs.erase(found);

    active_name = data.customData.value(QStringLiteral("AiReportActiveName")).toString().trimmed();
    if (active_name.isEmpty() || active_name == name)
        active_name = configs.isEmpty() ? QString() : configs.first().value(QStringLiteral("reportName")).toString();
    data.SetCustomProtocolData(kConfigs, ToList(configs));
    data.SetCustomProtocolData(QStringLiteral("AiReportActiveName"), active_name);

    const auto active = std::find_if(configs.cbegin(), configs.cend(), [&active_name](const QVariantMap& config) {
        return config.value(QStringLiteral("reportName")).toString() == active_name;
    });
    QVariantMap config{{QStringLiteral("frequency"), QStringLiteral("Daily")},
                       {QStringLiteral("pastDataDays"), 30},
                       {QStringLiteral("reportLanguage"), QStringLiteral("English")}};
    QVariantList items;
    QVariantList enabledTags;
    int customDays = 1;
    if (active != configs.cend()) {
        config = *active;
        const QString frequency = NormalizeReportFrequency(config.value(QStringLiteral("frequency")).toString());
        config.insert(QStringLiteral("frequency"), frequency.isEmpty() ? QStringLiteral("Daily") : frequency);
        config.insert(QStringLiteral("pastDataDays"),
                      std::clamp(config.value(QStringLiteral("pastDataDays"), 30).toInt(), 1, 365));
        customDays = std::max(1, config.value(QStringLiteral("customDays"), 1).toInt());
        items = FilterItems(config.value(QStringLiteral("reportItems")).toList(), TagSet(data),
                            data.customData.value(QStringLiteral("AiReportItems")).toList(), enabledTags);
    }
    WriteActiveKeys(data, config, items, enabledTags, customDays);
    return {};
}

}  // namespace AiReportSettings

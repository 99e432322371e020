#pragma once

#include "protocol_data.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <utility>

// The AI report settings of an SQL protocol as the settings wizard sees them:
// named configurations kept in the protocol's custom data, one of them active
// and copied into the flat keys the service's report runner reads. The
// sender's mail account is shared by all configurations and lives only in the
// flat keys, so its password stays a secret field of the protocol.
namespace AiReportSettings {

// The protocol setting that holds the report configurations.
inline const QString kConfigs = QStringLiteral("AiReportConfigs");

// The mail account every configuration of a protocol shares.
struct SharedAccount {
    QString email;
    QString password;
    QString host;
    int port = 587;
};

inline constexpr int kDefaultSmtpPort = 587;
inline constexpr qsizetype kMaxReportNameLength = 100;
inline constexpr qsizetype kMaxRecipients = 50;
inline constexpr qsizetype kMaxExtraTextLength = 8000;

SharedAccount ReadSharedAccount(const QVariantMap& custom_data);
// "Daily", "Weekly", "Monthly", "Custom" in any case; empty for anything else.
QString NormalizeReportFrequency(const QString& text);
// "host:port"; the host alone for a port below 1; empty for an empty host.
QString FormatSmtpAddress(const QString& host, int port);
// "host:port" apart; the port is 0 when the text has none.
std::pair<QString, int> ParseSmtpAddress(const QString& text);
// displayName and unit by tag: for each, the first non-empty one among the
// protocol's items of that tag. Made once per read, so that filling every
// item of every configuration costs a look-up, not a pass over the items.
using ReportItemLabels = QHash<QString, QVariantMap>;
ReportItemLabels IndexReportItemLabels(const QVariantList& protocol_items);
// Fills displayName and unit that the source lacks from the protocol's items.
void MergeReportItemLabels(QVariantMap& target, const QVariantMap& source, const ReportItemLabels& labels);
// The protocol's tags, each with its position in the protocol's order.
using TagPositions = QHash<QString, qsizetype>;
// One item per tag of the protocol; fallback names add enabled items.
QVariantList NormalizeReportItems(const QVariantList& items, const TagPositions& tags,
                                  const ReportItemLabels& labels, const QStringList& fallback_names);
QVariantMap NormalizeReportConfig(const SharedAccount& account, const QVariantMap& custom_data,
                                  const TagPositions& tags, const ReportItemLabels& labels,
                                  const QVariantMap& stored);

// The wizard's settings map of one protocol (always "ok").
QVariantMap ReadReportSettings(const ProtocolData& data);

// Makes the request the protocol's active configuration; the refusal's text,
// or empty with data changed.
QString SaveReportConfig(ProtocolData& data, const QVariantMap& request);
// Removes one configuration and activates the next; the refusal's text, or
// empty with data changed and active_name set.
QString DeleteReportConfig(ProtocolData& data, const QString& report_name, QString& active_name);

}  // namespace AiReportSettings

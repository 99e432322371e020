#pragma once

#include <QDateTime>
#include <QString>

// Setting keys the report runner reads and writes in the protocol's custom
// data, and its text form of times.
namespace SqlAiReportSettings {

inline const QString kIsolationForestEnabled = QStringLiteral("AiReportIsolationForestEnabled");
inline const QString kModelPath = QStringLiteral("AiReportIsolationModelPath");
inline const QString kLastTrainUtc = QStringLiteral("AiReportIsolationLastTrainUtc");
inline const QString kLastAnalysisUtc = QStringLiteral("AiReportIsolationLastAnalysisUtc");
inline const QString kLastAnalysisJson = QStringLiteral("AiReportIsolationLastAnalysisJson");
inline const QString kLastError = QStringLiteral("AiReportIsolationLastError");
inline const QString kLastRunUtc = QStringLiteral("AiReportLastRunUtc");
inline const QString kLastLlmUtc = QStringLiteral("AiReportLastLlmUtc");
inline const QString kLastLlmRawResponse = QStringLiteral("AiReportLastLlmRawResponse");
inline const QString kLastLlmReport = QStringLiteral("AiReportLastLlmReport");
inline const QString kLastEmailUtc = QStringLiteral("AiReportLastEmailUtc");
inline const QString kLastEmailError = QStringLiteral("AiReportLastEmailError");
inline const QString kLastVerdict = QStringLiteral("AiReportLastVerdict");
inline const QString kLastFullTechnicalReport = QStringLiteral("AiReportLastFullTechnicalReport");
inline const QString kLastEmailAlert = QStringLiteral("AiReportLastEmailAlert");
inline const QString kItems = QStringLiteral("AiReportItems");
inline const QString kTags = QStringLiteral("AiReportTags");
inline const QString kActiveName = QStringLiteral("AiReportActiveName");
inline const QString kMessageExtra = QStringLiteral("AiReportEmailMessageExtra");
inline const QString kApiUrl = QStringLiteral("AiApiUrl");
inline const QString kApiKey = QStringLiteral("AiApiKey");
inline const QString kApiUseCustomModel = QStringLiteral("AiApiUseCustomModel");
inline const QString kApiModelName = QStringLiteral("AiApiModelName");
inline const QString kPromptExtra = QStringLiteral("AiReportPromptExtra");
inline const QString kLanguage = QStringLiteral("AiReportLanguage");
inline const QString kEmail = QStringLiteral("AiReportEmail");
inline const QString kRecipientEmails = QStringLiteral("AiReportRecipientEmails");
inline const QString kEmailPassword = QStringLiteral("AiReportEmailPassword");
inline const QString kSmtpHost = QStringLiteral("AiReportEmailSmtpHost");
inline const QString kSmtpPort = QStringLiteral("AiReportEmailSmtpPort");
inline const QString kSmtp = QStringLiteral("AiReportEmailSmtp");

// A stored time: trimmed ISO 8601 with milliseconds, else without; invalid
// for an empty text or anything else.
QDateTime ParseUtcTimestamp(const QString& text);
// UTC, ISO 8601 with milliseconds and "Z": sorts in time order as text.
QString UtcText(const QDateTime& time);

}  // namespace SqlAiReportSettings

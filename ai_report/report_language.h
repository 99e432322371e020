#pragma once

#include <QLocale>
#include <QString>

namespace AiReport {

// Canonical report language ("English", "Portuguese", "Spanish") for a raw
// setting; an unrecognised setting is kept, trimmed, in its own case.
QString NormalizeReportLanguage(const QString& value);

// One of three texts by the (possibly raw) language; English otherwise.
QString TextForLanguage(const QString& language, const QString& english, const QString& portuguese,
                        const QString& spanish);

// Short wording of a duration: "0 min", "less than a minute", "47 h 59 min", "2 days 5 h".
QString FormatDuration(qint64 seconds, const QString& language);

// Locale of the clock and number texts of a report language.
QLocale LocaleForLanguage(const QString& language);

}  // namespace AiReport

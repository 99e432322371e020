#include "report_language.h"

#include <array>

namespace AiReport {

namespace {

struct LanguageAlias {
    const char16_t* input;
    const char* language;
};

// Checked in order; the first match wins.
constexpr std::array kAliases{
    LanguageAlias{u"", "English"},
    LanguageAlias{u"english", "English"},
    LanguageAlias{u"en", "English"},
    LanguageAlias{u"portuguese", "Portuguese"},
    LanguageAlias{u"portugues", "Portuguese"},
    LanguageAlias{u"portugu\u00eas", "Portuguese"},
    LanguageAlias{u"pt", "Portuguese"},
    LanguageAlias{u"pt-br", "Portuguese"},
    LanguageAlias{u"brazilian portuguese", "Portuguese"},
    LanguageAlias{u"spanish", "Spanish"},
    LanguageAlias{u"espanol", "Spanish"},
    LanguageAlias{u"espa\u00f1ol", "Spanish"},
    LanguageAlias{u"es", "Spanish"},
};

}  // namespace

QString NormalizeReportLanguage(const QString& value)
{
    const QString trimmed = value.trimmed();
    const QString lowered = trimmed.toLower();
    for (const LanguageAlias& alias : kAliases) {
        if (lowered == QStringView(alias.input))
            return QString::fromLatin1(alias.language);
    }
    return trimmed;
}

QString TextForLanguage(const QString& language, const QString& english, const QString& portuguese,
                        const QString& spanish)
{
    const QString normalized = NormalizeReportLanguage(language);
    if (normalized == QLatin1String("Portuguese"))
        return portuguese;
    if (normalized == QLatin1String("Spanish"))
        return spanish;
    return english;
}

QString FormatDuration(qint64 seconds, const QString& language)
{
    constexpr qint64 kMinute = 60;
    constexpr qint64 kHour = 3600;
    constexpr qint64 kDay = 86400;
    constexpr qint64 kDaysFrom = 2 * kDay;

    if (seconds < 1)
        return QStringLiteral("0 min");
    if (seconds < kMinute)
        return TextForLanguage(language, "less than a minute", "menos de um minuto", "menos de un minuto");
    if (seconds < kHour)
        return QStringLiteral("%1 min").arg(seconds / kMinute);
    if (seconds < kDaysFrom) {
        const qint64 minutes = (seconds / kMinute) % 60;
        if (minutes == 0)
            return QStringLiteral("%1 h").arg(seconds / kHour);
        return QStringLiteral("%1 h %2 min").arg(seconds / kHour).arg(minutes);
    }
    const QString dayWord = TextForLanguage(language, "days", "dias", "d\u00edas");
    const QString days = QString::number(seconds / kDay);
    const qint64 hours = (seconds / kHour) % 24;
    if (hours == 0)
        return QStringLiteral("%1 %2").arg(days, dayWord);
    return QStringLiteral("%1 %2 %3 h").arg(days, dayWord, QString::number(hours));
}

QLocale LocaleForLanguage(const QString& language)
{
    const QString normalized = NormalizeReportLanguage(language);
    if (normalized == QLatin1String("Portuguese"))
        return QLocale(QLocale::Portuguese, QLocale::Brazil);
    if (normalized == QLatin1String("Spanish"))
        return QLocale(QLocale::Spanish, QLocale::Spain);
    return QLocale(QLocale::English, QLocale::UnitedKingdom);
}

}  // namespace AiReport

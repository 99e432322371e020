#include "dataset_timestamp.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace {

constexpr qint64 kMsPerDay = 86400000;

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The number written by count ASCII digits at from, or -1.
int DigitsAt(QStringView text, qsizetype from, qsizetype count)
{
    int number = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        if (!IsDigit(text.at(i)))
            return -1;
        number = number * 10 + (text.at(i).unicode() - '0');
    }
    return number;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a valid proleptic Gregorian date (years 0 to 9999).
qint64 DaysFromCivil(int year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int era = year / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<qint64>(era) * 146097 + dayOfEra - 719468;
}

// "yyyy-MM-dd[T ]HH:mm:ss[.fff...][Z|+HH:MM|-HH:MM]" read without a
// date-time parser, since this runs once per exported row. Nothing for any
// other form.
std::optional<qint64> FastIsoMs(QStringView text)
{
    if (text.size() < 19)
        return std::nullopt;
    const int year = DigitsAt(text, 0, 4);
    const int month = DigitsAt(text, 5, 2);
    const int day = DigitsAt(text, 8, 2);
    const int hour = DigitsAt(text, 11, 2);
    const int minute = DigitsAt(text, 14, 2);
    const int second = DigitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    if (text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-') || text.at(13) != QLatin1Char(':')
        || text.at(16) != QLatin1Char(':'))
        return std::nullopt;
    if (text.at(10) != QLatin1Char('T') && text.at(10) != QLatin1Char(' '))
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    qsizetype at = 19;
    int millis = 0;
    if (at < text.size() && text.at(at) == QLatin1Char('.')) {
        ++at;
        int weight = 100;
        while (at < text.size() && IsDigit(text.at(at))) {
            millis += weight * (text.at(at).unicode() - '0');
            weight /= 10;
            ++at;
        }
    }
    qint64 offsetMs = 0;
    if (at < text.size()) {
        const QChar designator = text.at(at);
        if (designator == QLatin1Char('+') || designator == QLatin1Char('-')) {
            // "+HH:MM", the form date-time values print with; other offset
            // spellings go to the general parser.
            if (at + 6 != text.size() || text.at(at + 3) != QLatin1Char(':'))
                return std::nullopt;
            const int offsetHours = DigitsAt(text, at + 1, 2);
            const int offsetMinutes = DigitsAt(text, at + 4, 2);
            if (offsetHours < 0 || offsetHours > 14 || offsetMinutes < 0 || offsetMinutes > 59)
                return std::nullopt;
            offsetMs = (offsetHours * 60LL + offsetMinutes) * 60000LL * (designator == QLatin1Char('-') ? -1 : 1);
        } else if (at + 1 != text.size() || (designator != QLatin1Char('Z') && designator != QLatin1Char('z'))) {
            return std::nullopt;
        }
    }
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    const qint64 days = DaysFromCivil(year, month, day);
    return days * kMsPerDay + ((hour * 3600LL + minute * 60LL + second) * 1000LL) + millis - offsetMs;
}

// A date-time without a zone of its own (Qt labels it local time) counts as
// that wall-clock time in UTC; one with an offset or a zone is converted.
qint64 EpochMs(QDateTime dateTime)
{
    if (!dateTime.isValid())
        return -1;
    if (dateTime.timeSpec() == Qt::LocalTime)
        dateTime.setTimeSpec(Qt::UTC);
    return dateTime.toMSecsSinceEpoch();
}

}  // namespace

qint64 DatasetTimestampMs(const QVariant& value, qint64 fallback)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return EpochMs(value.toDateTime());
    const QString whole = value.toString();
    const QStringView text = QStringView(whole).trimmed();
    if (text.isEmpty())
        return fallback;
    if (const std::optional<qint64> fast = FastIsoMs(text))
        return *fast;
    QString general = text.toString();
    if (general.endsWith(QLatin1Char('Z')) || general.endsWith(QLatin1Char('z'))) {
        // The designator is dropped for the parser; the text then has no
        // zone and is read as UTC all the same.
        general.chop(1);
    }
    general.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime parsed = QDateTime::fromString(general, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(general, Qt::ISODate);
    return EpochMs(parsed);
}

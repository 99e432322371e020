#include "log_event.h"

#include <algorithm>
#include <cstring>

namespace {

// Longest text of one field that reaches a line; a peer can send megabytes.
constexpr qsizetype kMaxFieldChars = 4096;
// The most characters one character of a field can take in a line ("\u2028").
constexpr qsizetype kMostCharsPerChar = 6;
// Room for what a line holds besides its fields: the time, the brackets and
// labels, the level, and the mark of each cut field.
constexpr qsizetype kFixedChars = 512;
constexpr char16_t kHexDigits[] = u"0123456789abcdef";

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The Unicode line and paragraph separators: a viewer or a script may break
// a line there even though the files only break at line feeds.
bool IsSeparator(char16_t c)
{
    return c == 0x2028 || c == 0x2029;
}

// The line is written through a pointer into room reserved beforehand:
// one pass over the event, without a size check per piece.
char16_t* Put(char16_t* out, QStringView text)
{
    std::memcpy(out, text.utf16(), size_t(text.size()) * sizeof(char16_t));
    return out + text.size();
}

// A literal, whose length is known without counting.
template <size_t N>
char16_t* Put(char16_t* out, const char16_t (&text)[N])
{
    std::memcpy(out, text, (N - 1) * sizeof(char16_t));
    return out + N - 1;
}

// value as digits decimal digits, with leading zeros.
char16_t* PutDigits(char16_t* out, qint64 value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        out[i] = char16_t(u'0' + value % 10);
    return out + digits;
}

char16_t* PutNumber(char16_t* out, qint64 value)
{
    int digits = 1;
    for (qint64 rest = value / 10; rest > 0; rest /= 10)
        ++digits;
    return PutDigits(out, value, digits);
}

// "\n" and "\r" for the line breaks, "\x" and two hex digits for another
// control character, "\u" and four for a separator.
char16_t* PutEscape(char16_t* out, char16_t c)
{
    *out++ = u'\\';
    if (c == '\n' || c == '\r') {
        *out++ = c == '\n' ? u'n' : u'r';
        return out;
    }
    const int digits = IsControl(c) ? 2 : 4;
    *out++ = digits == 2 ? u'x' : u'u';
    for (int i = digits - 1; i >= 0; --i)
        *out++ = kHexDigits[(c >> (4 * i)) & 0xf];
    return out;
}

qsizetype FieldRoom(const QString& text)
{
    return std::min(text.size(), kMaxFieldChars) * kMostCharsPerChar;
}

// One field as it goes into a line: cut after kMaxFieldChars characters and
// with line breaks and other control characters written as escapes, so that
// whatever a field holds, the event stays one line that cannot pass for
// another event. Runs that need no escape are copied whole.
char16_t* PutField(char16_t* out, QStringView text)
{
    qsizetype keep = text.size();
    if (keep > kMaxFieldChars)
        keep = text.at(kMaxFieldChars - 1).isHighSurrogate() ? kMaxFieldChars - 1 : kMaxFieldChars;
    const char16_t* chars = text.utf16();
    qsizetype run = 0;
    for (qsizetype i = 0; i < keep; ++i) {
        const char16_t c = chars[i];
        if ((c >= 0x20 && c < 0x7f) || (!IsControl(c) && !IsSeparator(c)))
            continue;
        out = PutEscape(Put(out, text.sliced(run, i - run)), c);
        run = i + 1;
    }
    out = Put(out, text.sliced(run, keep - run));
    if (keep < text.size()) {
        out = PutNumber(Put(out, u"…("), Utf8Size(text));
        out = Put(out, u" bytes)");
    }
    return out;
}

// time as "yyyy-MM-dd HH:mm:ss.zzz", digit by digit for the years that have
// four; the general formatter costs many times more.
char16_t* PutTime(char16_t* out, const QDateTime& time)
{
    int year = 0;
    int month = 0;
    int day = 0;
    time.date().getDate(&year, &month, &day);
    if (year < 1000 || year > 9999)
        return Put(out, time.toString(kLogLineTimeFormat));
    const QTime clock = time.time();
    out = PutDigits(out, year, 4);
    *out++ = u'-';
    out = PutDigits(out, month, 2);
    *out++ = u'-';
    out = PutDigits(out, day, 2);
    *out++ = u' ';
    out = PutDigits(out, clock.hour(), 2);
    *out++ = u':';
    out = PutDigits(out, clock.minute(), 2);
    *out++ = u':';
    out = PutDigits(out, clock.second(), 2);
    *out++ = u'.';
    return PutDigits(out, clock.msec(), 3);
}

}  // namespace

qsizetype Utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;  // a surrogate pair makes 4
    }
    return bytes;
}

QString LevelForEvent(LogEventType type)
{
    return type == LogEventType::Error ? QStringLiteral("ERROR") : QStringLiteral("INFO");
}

QString LevelForEvent(const LogEvent& event)
{
    if (event.type == LogEventType::ProtocolStatusChanged
        && event.status.compare(QLatin1String("Error"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("ERROR");
    }
    return LevelForEvent(event.type);
}

QString LogEvent::ToLine() const
{
    QString line;
    AppendLine(line);
    return line;
}

void LogEvent::AppendLine(QString& out) const
{
    AppendHead(out);
    AppendTail(out);
}

void LogEvent::AppendHead(QString& out) const
{
    const qsizetype start = out.size();
    out.resize(start + kFixedChars + FieldRoom(protocol) + FieldRoom(protocolType));
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* p = Put(begin + start, u"[");
    p = Put(PutTime(p, time), u"] [protocol name ");
    p = Put(PutField(p, protocol), u"] [type=");
    p = Put(PutField(p, protocolType), u"] [LEVEL=");
    p = Put(Put(p, LevelForEvent(*this)), u"]");
    out.resize(p - begin);
}

void LogEvent::AppendTail(QString& out) const
{
    const qsizetype start = out.size();
    out.resize(start + kFixedChars + FieldRoom(message) + FieldRoom(code) + FieldRoom(details) + FieldRoom(tag)
               + FieldRoom(value) + FieldRoom(status));
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* p = begin + start;
    switch (type) {
    case LogEventType::Error:
        p = PutField(Put(p, u" [ERROR] "), message);
        if (!code.isEmpty() || !details.isEmpty()) {
            p = Put(p, u" (");
            if (!code.isEmpty())
                p = PutField(Put(p, u"code="), code);
            if (!code.isEmpty() && !details.isEmpty())
                p = Put(p, u" ");
            if (!details.isEmpty())
                p = PutField(Put(p, u"details="), details);
            p = Put(p, u")");
        }
        break;
    case LogEventType::TagValueChanged:
        p = PutField(Put(PutField(Put(p, u" [TAG="), tag), u"] value="), value);
        break;
    case LogEventType::ProtocolStatusChanged:
        p = PutField(Put(p, u" status="), status);
        break;
    }
    out.resize(p - begin);
}

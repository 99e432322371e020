#include "log_event.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
// Longest text of one field that reaches a line; a peer can send megabytes.
constexpr qsizetype kMaxFieldChars = 4096;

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

bool NeedsEscape(QChar c)
{
    return IsControl(c.unicode()) || IsSeparator(c.unicode());
}

// One field as it goes into a line: cut after kMaxFieldChars characters and
// with line breaks and other control characters written as escapes, so that
// whatever a field holds, the event stays one line that cannot pass for
// another event.
QString LineField(const QString& text)
{
    qsizetype keep = text.size();
    if (keep > kMaxFieldChars)
        keep = text.at(kMaxFieldChars - 1).isHighSurrogate() ? kMaxFieldChars - 1 : kMaxFieldChars;
    const QStringView kept = QStringView(text).left(keep);
    if (keep == text.size() && std::none_of(kept.begin(), kept.end(), NeedsEscape))
        return text;

    QString field;
    field.reserve(keep + 32);
    for (const QChar c : kept) {
        const char16_t u = c.unicode();
        if (u == '\n')
            field += QLatin1String("\\n");
        else if (u == '\r')
            field += QLatin1String("\\r");
        else if (IsControl(u))
            field += QStringLiteral("\\x%1").arg(static_cast<uint>(u), 2, 16, QLatin1Char('0'));
        else if (IsSeparator(u))
            field += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16);
        else
            field += c;
    }
    if (keep < text.size())
        field += QStringLiteral("…(%1 bytes)").arg(Utf8Size(text));
    return field;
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
    QString line = QStringLiteral("[%1] [protocol name %2] [type=%3] [LEVEL=%4]")
                       .arg(time.toString(kTimeFormat), LineField(protocol), LineField(protocolType),
                            LevelForEvent(*this));
    switch (type) {
    case LogEventType::Error: {
        line += QStringLiteral(" [ERROR] ") + LineField(message);
        QStringList parts;
        if (!code.isEmpty())
            parts << QStringLiteral("code=") + LineField(code);
        if (!details.isEmpty())
            parts << QStringLiteral("details=") + LineField(details);
        if (!parts.isEmpty())
            line += QStringLiteral(" (") + parts.join(QLatin1Char(' ')) + QLatin1Char(')');
        break;
    }
    case LogEventType::TagValueChanged:
        line += QStringLiteral(" [TAG=") + LineField(tag) + QStringLiteral("] value=") + LineField(value);
        break;
    case LogEventType::ProtocolStatusChanged:
        line += QStringLiteral(" status=") + LineField(status);
        break;
    }
    return line;
}

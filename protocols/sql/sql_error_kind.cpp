#include "sql_error_kind.h"

#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>

namespace {

const QString kTables = QStringLiteral("tables=");
const QString kTable = QStringLiteral("table=");
const QString kIndex = QStringLiteral("index=");
const QString kValue = QStringLiteral("value=");

// The fields that may follow a table's name: a name ends at the first.
const std::initializer_list<QLatin1String> kAfterName{QLatin1String(" index="), QLatin1String(" error="),
                                                     QLatin1String(" value="), QLatin1String(" values="),
                                                     QLatin1String(" database=")};

const QRegularExpression& ValuesCount()
{
    static const QRegularExpression pattern(QStringLiteral("(^| )values=(\\d+)"));
    return pattern;
}

const QRegularExpression& MoreTables()
{
    static const QRegularExpression pattern(QStringLiteral("^\\d+ more$"));
    return pattern;
}

// Where the name that starts at from ends: at the first field that may
// follow it, or at the end.
qsizetype NameEnd(const QString& text, qsizetype from)
{
    qsizetype end = text.size();
    for (const QLatin1String field : kAfterName) {
        const qsizetype at = text.indexOf(field, from);
        if (at >= 0)
            end = std::min(end, at);
    }
    return end;
}

// What one field text (a code or details) names, and the rest of it.
struct Named {
    QString rest;
    QStringList tables;
    QStringList indexes;
    qsizetype tableCount = 0;
};

Named TakeNames(const QString& text)
{
    Named named;
    QString rest = text;
    if (rest.startsWith(kTables)) {
        // "tables=N (a, b, ..., K more)", then the other fields.
        const qsizetype open = rest.indexOf(QLatin1String(" ("));
        qsizetype close = -1;
        for (const QLatin1String next : {QLatin1String(") values="), QLatin1String(") error=")}) {
            close = rest.indexOf(next);
            if (close >= 0)
                break;
        }
        if (close < 0 && rest.endsWith(QLatin1Char(')')))
            close = rest.size() - 1;
        if (open > 0 && close > open) {
            named.tableCount = rest.mid(kTables.size(), open - kTables.size()).toLongLong();
            named.tables = rest.mid(open + 2, close - open - 2).split(QStringLiteral(", "));
            named.tables.removeIf([](const QString& name) { return MoreTables().match(name).hasMatch(); });
            rest = rest.mid(close + 2);
        }
    } else if (rest.startsWith(kTable)) {
        const qsizetype end = NameEnd(rest, kTable.size());
        named.tables << rest.mid(kTable.size(), end - kTable.size());
        named.tableCount = 1;
        rest = rest.mid(end + 1);
        if (rest.startsWith(kIndex)) {
            const qsizetype indexEnd = NameEnd(rest, kIndex.size());
            named.indexes << rest.mid(kIndex.size(), indexEnd - kIndex.size());
            rest = rest.mid(indexEnd + 1);
        }
        // A value is the last field, and any text.
        if (rest.startsWith(kValue))
            rest.clear();
    }
    rest.remove(ValuesCount());
    named.rest = rest.trimmed();
    return named;
}

// text with each of names that is quoted (or follows a schema's dot) in it
// written as placeholder: servers quote the relation in their reasons.
void HideQuoted(QString& text, const QStringList& names, const QString& placeholder)
{
    static const QString kBefore = QStringLiteral("\"'`.");
    static const QString kAfter = QStringLiteral("\"'`");
    for (const QString& name : names) {
        if (name.isEmpty())
            continue;
        for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
            const qsizetype end = at + name.size();
            if (at > 0 && kBefore.contains(text[at - 1]) && end < text.size() && kAfter.contains(text[end]))
                text.replace(at, name.size(), placeholder);
        }
    }
}

}  // namespace

SqlErrorKind SqlErrorKind::Of(const QString& message, const QString& details, const QString& code)
{
    Named fromCode = TakeNames(code);
    Named fromDetails = TakeNames(details);
    SqlErrorKind kind;
    kind.tables = fromCode.tables + fromDetails.tables;
    kind.tableCount = std::max({fromCode.tableCount, fromDetails.tableCount, qsizetype(kind.tables.size())});
    const QStringList indexes = fromCode.indexes + fromDetails.indexes;
    for (QString* text : {&fromCode.rest, &fromDetails.rest}) {
        HideQuoted(*text, indexes, QStringLiteral("<index>"));
        HideQuoted(*text, kind.tables, QStringLiteral("<table>"));
    }
    kind.code = fromCode.rest;
    kind.details = fromDetails.rest;
    kind.key = message + QLatin1Char('\x1f') + kind.code + QLatin1Char('\x1f') + kind.details;
    const QRegularExpressionMatch count = ValuesCount().match(details);
    if (count.hasMatch())
        kind.values = count.captured(2).toLongLong();
    return kind;
}

#include "sql_error_kind.h"

#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>

namespace {

const QString kTables = QStringLiteral("tables=");
const QString kTable = QStringLiteral("table=");
const QString kIndex = QStringLiteral("index=");

// The fields that may follow a table's name: a name ends at the first.
const std::initializer_list<QLatin1String> kAfterName{QLatin1String(" index="), QLatin1String(" error="),
                                                     QLatin1String(" values="), QLatin1String(" database=")};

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
    }
    rest.remove(ValuesCount());
    named.rest = rest.trimmed();
    return named;
}

// A character that may continue a bare name or word: a name next to one
// is part of a longer word ("read" in "read-only"), not the name itself.
bool PartOfWord(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('$');
}

// Whether the name at at in text stands alone: not part of a longer word,
// nor the value of a field of the line other than the reason
// ("database=d"), which may be spelt as a table is.
bool StandsAlone(const QString& text, qsizetype at, qsizetype end)
{
    if (end < text.size() && PartOfWord(text[end]))
        return false;
    if (at == 0)
        return true;
    if (text[at - 1] == QLatin1Char('='))
        return QStringView(text).first(at).endsWith(QLatin1String("error="));
    return !PartOfWord(text[at - 1]);
}

struct Name {
    QString text;
    QLatin1String placeholder;
};

// text with every whole occurrence of names, quoted or bare, written as
// their placeholders; a longer name wins over one it contains.
QString HideNames(const QString& text, QList<Name> names)
{
    std::sort(names.begin(), names.end(),
              [](const Name& a, const Name& b) { return a.text.size() > b.text.size(); });
    // Where each hidden name starts, and which characters are hidden.
    QList<const Name*> startsAt(text.size(), nullptr);
    QList<bool> hidden(text.size(), false);
    for (const Name& name : std::as_const(names)) {
        if (name.text.isEmpty())
            continue;
        for (qsizetype at = text.indexOf(name.text); at >= 0; at = text.indexOf(name.text, at + 1)) {
            const qsizetype end = at + name.text.size();
            if (!StandsAlone(text, at, end))
                continue;
            if (std::any_of(hidden.cbegin() + at, hidden.cbegin() + end, [](bool h) { return h; }))
                continue;
            startsAt[at] = &name;
            std::fill(hidden.begin() + at, hidden.begin() + end, true);
        }
    }
    QString result;
    result.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        if (startsAt[at]) {
            result += startsAt[at]->placeholder;
            at += startsAt[at]->text.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

const QRegularExpression& Number()
{
    static const QRegularExpression pattern(QStringLiteral("<n>|\\d+"));
    return pattern;
}

}  // namespace

SqlErrorKind SqlErrorKind::Of(const QString& message, const QString& details, const QString& code,
                              const QStringList& concerned)
{
    const Named fromCode = TakeNames(code);
    const Named fromDetails = TakeNames(details);
    SqlErrorKind kind;
    kind.tables = fromCode.tables + fromDetails.tables + concerned;
    kind.tables.removeDuplicates();
    kind.tableCount = std::max({fromCode.tableCount, fromDetails.tableCount, qsizetype(kind.tables.size())});
    QList<Name> names;
    for (const QString& index : fromCode.indexes + fromDetails.indexes)
        names.append({index, QLatin1String("<index>")});
    for (const QString& table : std::as_const(kind.tables))
        names.append({table, QLatin1String("<table>")});
    kind.code = HideNames(fromCode.rest, names);
    kind.details = HideNames(fromDetails.rest, names);
    // The code is the server's own and kept whole; the reason's numbers
    // (files, rows, values) vary from line to line of one fault.
    kind.key = message + QLatin1Char('\x1f') + kind.code + QLatin1Char('\x1f') +
               QString(kind.details).replace(Number(), QStringLiteral("<n>"));
    const QRegularExpressionMatch count = ValuesCount().match(details);
    if (count.hasMatch())
        kind.values = count.captured(2).toLongLong();
    return kind;
}

QString SqlErrorKind::CommonNumbers(const QString& text, const QString& other)
{
    QString common;
    qsizetype from = 0;
    QRegularExpressionMatchIterator numbers = Number().globalMatch(text);
    QRegularExpressionMatchIterator others = Number().globalMatch(other);
    while (numbers.hasNext() && others.hasNext()) {
        const QRegularExpressionMatch number = numbers.next();
        const QRegularExpressionMatch otherNumber = others.next();
        // The words between the numbers are the kind's, the same in both.
        common += QStringView(text).mid(from, number.capturedStart() - from);
        common += number.captured() == otherNumber.captured() ? number.captured() : QStringLiteral("<n>");
        from = number.capturedEnd();
    }
    return common.append(QStringView(text).mid(from));
}

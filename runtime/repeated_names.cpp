#include "repeated_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace runtime {

namespace {

// One open object or array of the text, with the member names seen so far.
struct Container {
    bool object = false;
    bool expectingName = false;
    qsizetype watched = -1;  // the index of the path that leads here, if any
    QByteArray member;       // the member being read, in its unescaped form
    QSet<QByteArray> names;
};

QString Unescaped(const QByteArray& literal)
{
    return QJsonDocument::fromJson("[\"" + literal + "\"]").array().at(0).toString();
}

// A name as the parser will read it: most names have no escape to undo.
QByteArray Canonical(const QByteArray& literal)
{
    return literal.contains('\\') ? Unescaped(literal).toUtf8() : literal;
}

qsizetype WatchedIndex(const QList<Container>& open, const QList<QByteArrayList>& paths)
{
    for (qsizetype index = 0; index < paths.size(); ++index) {
        const QByteArrayList& path = paths.at(index);
        if (path.size() != open.size())
            continue;
        bool matches = true;
        for (qsizetype depth = 0; depth < path.size() && matches; ++depth)
            matches = open.at(depth).object && open.at(depth).member == path.at(depth);
        if (matches)
            return index;
    }
    return -1;
}

// Where the string that begins at start ends: its closing quote, the first
// one not escaped by an odd run of backslashes before it; size when none.
// Megabytes of names and values are passed over a quote at a time.
qsizetype StringEnd(const char* text, qsizetype start, qsizetype size)
{
    for (qsizetype from = start; from < size;) {
        const char* quote = static_cast<const char*>(std::memchr(text + from, '"', size - from));
        if (!quote)
            return size;
        const qsizetype at = quote - text;
        qsizetype backslashes = 0;
        while (at - backslashes > start && text[at - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return at;
        from = at + 1;
    }
    return size;
}

}  // namespace

QList<QStringList> FindRepeatedMembers(const QByteArray& json, const QList<QByteArrayList>& paths)
{
    QList<QStringList> repeated(paths.size());
    // Names matter only in the objects a path leads through and in those
    // it leads to; the many deeper ones are passed over unread.
    qsizetype namedDepth = 0;
    for (const QByteArrayList& path : paths)
        namedDepth = std::max(namedDepth, path.size() + 1);
    QList<Container> open;
    const char* const text = json.constData();
    const qsizetype size = json.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '"') {
            const qsizetype start = i + 1;
            const qsizetype end = StringEnd(text, start, size);
            i = end;
            // Only member names are kept, not the many strings of values.
            if (open.isEmpty() || !open.last().expectingName)
                continue;
            Container& container = open.last();
            container.expectingName = false;
            if (open.size() > namedDepth)
                continue;
            container.member = Canonical(json.mid(start, end - start));
            if (container.watched < 0)
                continue;
            if (container.names.contains(container.member))
                repeated[container.watched] << QString::fromUtf8(container.member);
            container.names.insert(container.member);
        } else if (c == '{' || c == '[') {
            Container container;
            container.object = c == '{';
            container.expectingName = container.object;
            if (container.object)
                container.watched = WatchedIndex(open, paths);
            open.append(container);
        } else if ((c == '}' || c == ']') && !open.isEmpty()) {
            open.removeLast();
        } else if (c == ',' && !open.isEmpty() && open.last().object) {
            open.last().expectingName = true;
        }
    }
    return repeated;
}

RepeatedNames FindRepeatedNames(const QByteArray& json)
{
    const QList<QStringList> repeated = FindRepeatedMembers(json, {{}, {QByteArrayLiteral("protocols")}});
    return {repeated.at(0), repeated.at(1)};
}

}  // namespace runtime

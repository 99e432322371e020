#include "repeated_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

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
            qsizetype end = start;
            while (end < size && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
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

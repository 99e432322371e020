#include "repeated_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QSet>

namespace runtime {

namespace {

// One open object or array of the text, with the member names seen so far.
struct Container {
    bool object = false;
    bool expectingName = false;
    bool watched = false;  // the top-level object or the protocol map
    bool protocolMap = false;
    QSet<QByteArray> names;
};

QString Unescaped(const QByteArray& literal)
{
    return QJsonDocument::fromJson("[\"" + literal + "\"]").array().at(0).toString();
}

}  // namespace

RepeatedNames FindRepeatedNames(const QByteArray& json)
{
    RepeatedNames repeated;
    QList<Container> open;
    QByteArray topLevelMember;  // the member of the top-level object being read
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (c == '"') {
            const qsizetype start = i + 1;
            qsizetype end = start;
            while (end < json.size() && json.at(end) != '"')
                end += json.at(end) == '\\' ? 2 : 1;
            i = end;
            // Only member names are kept, not the many strings of values.
            if (open.isEmpty() || !open.last().expectingName)
                continue;
            const QByteArray literal = json.mid(start, end - start);
            Container& container = open.last();
            container.expectingName = false;
            if (open.size() == 1)
                topLevelMember = literal;
            if (!container.watched)
                continue;
            if (container.names.contains(literal)) {
                if (open.size() == 1)
                    repeated.topLevel << Unescaped(literal);
                else if (container.protocolMap)
                    repeated.underProtocols << Unescaped(literal);
            }
            container.names.insert(literal);
        } else if (c == '{' || c == '[') {
            Container container;
            container.object = c == '{';
            container.expectingName = container.object;
            container.protocolMap = container.object && open.size() == 1 && topLevelMember == "protocols";
            container.watched = container.object && (open.isEmpty() || container.protocolMap);
            open.append(container);
        } else if ((c == '}' || c == ']') && !open.isEmpty()) {
            open.removeLast();
        } else if (c == ',' && !open.isEmpty() && open.last().object) {
            open.last().expectingName = true;
        }
    }
    return repeated;
}

}  // namespace runtime

#include "protocol_stop_order.h"

#include <algorithm>
#include <functional>

namespace Protocols {

QList<QStringList> StopStages(QStringList names, const QHash<QString, QSet<QString>>& feeds)
{
    std::sort(names.begin(), names.end());
    const QSet<QString> known(names.cbegin(), names.cend());
    // Circles of protocols feeding one another (strongly connected
    // components, Tarjan): a component is closed only after every
    // component it feeds, so they come out destinations first.
    QHash<QString, int> index;
    QHash<QString, int> low;
    QHash<QString, int> component;
    QStringList stack;
    QSet<QString> onStack;
    QList<QStringList> components;
    int counter = 0;
    const std::function<void(const QString&)> visit = [&](const QString& name) {
        index[name] = low[name] = counter++;
        stack << name;
        onStack.insert(name);
        for (const QString& next : feeds.value(name)) {
            if (!known.contains(next))
                continue;
            if (!index.contains(next)) {
                visit(next);
                low[name] = std::min(low[name], low[next]);
            } else if (onStack.contains(next)) {
                low[name] = std::min(low[name], index[next]);
            }
        }
        if (low[name] != index[name])
            return;
        QStringList members;
        QString member;
        do {
            member = stack.takeLast();
            onStack.remove(member);
            component[member] = int(components.size());
            members << member;
        } while (member != name);
        components << members;
    };
    for (const QString& name : std::as_const(names)) {
        if (!index.contains(name))
            visit(name);
    }
    // A component's stage comes after the stages of every component that
    // feeds it; sources stop first.
    QList<int> stage(components.size(), 0);
    for (qsizetype c = components.size() - 1; c >= 0; --c) {
        for (const QString& name : std::as_const(components[c])) {
            for (const QString& next : feeds.value(name)) {
                const int fed = component.value(next, -1);
                if (fed >= 0 && fed != c)
                    stage[fed] = std::max(stage[fed], stage[c] + 1);
            }
        }
    }
    QList<QStringList> stages;
    for (const QString& name : std::as_const(names)) {
        const int at = stage[component[name]];
        if (stages.size() <= at)
            stages.resize(at + 1);
        stages[at] << name;
    }
    return stages;
}

}  // namespace Protocols

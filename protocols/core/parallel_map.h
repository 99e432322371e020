#pragma once

// Maps a list with a pure function over a few threads at once, keeping the
// order: converting or parsing thousands of protocol entries on one thread
// alone held up applies of large configurations.
#include <QList>
#include <QThread>

#include <algorithm>
#include <future>
#include <vector>

namespace Protocols {

template <typename Out, typename In, typename Function>
QList<Out> ParallelMap(const QList<In>& inputs, Function function)
{
    constexpr qsizetype kMostThreads = 4;
    // Below this many items a thread costs more than it saves.
    constexpr qsizetype kLeastPerThread = 16;
    const qsizetype threads =
        std::clamp<qsizetype>(inputs.size() / kLeastPerThread, 1, std::min<qsizetype>(kMostThreads, QThread::idealThreadCount()));
    QList<Out> outputs(inputs.size());
    // Taken once here: each thread then writes only its own items.
    Out* const results = outputs.data();
    const In* const items = inputs.constData();
    const auto mapRange = [&](qsizetype begin, qsizetype end) {
        for (qsizetype n = begin; n < end; ++n)
            results[n] = function(items[n]);
    };
    const qsizetype step = (inputs.size() + threads - 1) / threads;
    std::vector<std::future<void>> others;
    for (qsizetype begin = step; begin < inputs.size(); begin += step)
        others.push_back(std::async(std::launch::async, mapRange, begin, std::min(begin + step, inputs.size())));
    mapRange(0, std::min(step, inputs.size()));
    for (std::future<void>& other : others)
        other.get();
    return outputs;
}

}  // namespace Protocols

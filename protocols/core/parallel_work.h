#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// Runs work(0) .. work(count - 1), each index once, spread over a few
// threads: the caller's own and helpers started for the call, at most three
// for all callers together (fewer on a smaller machine). Returns once every
// call has returned.
// The calls must not depend on one another; each index's results go to a
// place of its own. Meant for work too large for one thread that a caller
// already waits for off the main thread, such as reading every protocol of
// a configuration.
void ForEachInParallel(qsizetype count, const std::function<void(qsizetype)>& work);

// The first reason fault gives, in index order, of fault(0) .. fault(count -
// 1) run as ForEachInParallel runs them: the same answer as asking one index
// after another, when a check of many entries is too large for one thread.
std::optional<QString> FirstFaultInParallel(qsizetype count,
                                            const std::function<std::optional<QString>(qsizetype)>& fault);

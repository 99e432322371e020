// The save path every feature's change goes through: answers awaited, the
// revision an editor's copy was opened at, and the tags save shown running.
#include "window/view_model.h"

#include <QEventLoop>
#include <QFutureWatcher>

std::optional<quint64> ViewModel::TakeOpenedRevision(const QString& name, QMap<QString, quint64>& revisions)
{
    const auto opened = revisions.constFind(name);
    if (opened == revisions.cend())
        return std::nullopt;
    const quint64 revision = *opened;
    revisions.erase(opened);
    return revision;
}

runtime::ProtocolWrite ViewModel::ChangedFromOpened(const QString& name, ProtocolData data,
                                                    QMap<QString, quint64>& revisions) const
{
    data.changed = true;
    return {name, std::move(data), TakeOpenedRevision(name, revisions)};
}

void ViewModel::WhenDone(QFuture<bool> future, std::function<void(bool)> done)
{
    if (future.isFinished())
        done(future.result());
    else
        future.then(this, std::move(done));
}

bool ViewModel::Settled(QFuture<bool> future) const
{
    if (!future.isFinished()) {
        QFutureWatcher<bool> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return future.resultCount() > 0 && future.result();
}

bool ViewModel::BeginTagsSave()
{
    return BeginSave(kTagsSave);
}

void ViewModel::EndTagsSave()
{
    EndSave(kTagsSave);
}

bool ViewModel::TagsSaveRunning() const
{
    return runningSaves.contains(kTagsSave);
}

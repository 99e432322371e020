#include "saving/window_saves.h"

#include "messages/window_messages.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

WindowSaves::WindowSaves(runtime::RuntimeFacade& runtime, WindowMessages& shownThrough, QObject* parent)
    : QObject(parent), messages(shownThrough)
{
    connect(&runtime, &runtime::RuntimeFacade::answeredAfterGivingUp, this, &WindowSaves::AnsweredAfterAll);
}

void WindowSaves::AnsweredAfterAll(const QString& title, const QString& toldBefore, const QString& text, bool made,
                                   const QString& protocol)
{
    emit answeredAfterAll(text, made, protocol);
    ShowAnswerAfterAll(title, toldBefore, text);
}

bool WindowSaves::Begin(QLatin1String what)
{
    if (running.contains(what))
        return false;
    running.append(what);
    emit runningChanged();
    return true;
}

void WindowSaves::End(QLatin1String what)
{
    if (running.removeAll(what) > 0)
        emit runningChanged();
}

void WindowSaves::WhenDone(QFuture<bool> future, std::function<void(bool)> done)
{
    if (future.isFinished())
        done(future.result());
    else
        future.then(this, std::move(done));
}

bool WindowSaves::Settled(QFuture<bool> future)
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

std::optional<quint64> WindowSaves::TakeOpenedRevision(const QString& name, QMap<QString, quint64>& revisions)
{
    const auto opened = revisions.constFind(name);
    if (opened == revisions.cend())
        return std::nullopt;
    const quint64 revision = *opened;
    revisions.erase(opened);
    return revision;
}

runtime::ProtocolWrite WindowSaves::ChangedFromOpened(const QString& name, ProtocolData data,
                                                      QMap<QString, quint64>& revisions)
{
    data.changed = true;
    return {name, std::move(data), TakeOpenedRevision(name, revisions)};
}

void WindowSaves::ShowAnswerAfterAll(const QString& title, const QString& toldBefore, const QString& text)
{
    // What the service did stays until the user closed it: a protocol that
    // connects meanwhile does not take it away.
    QMessageBox& box = messages.Box();
    if (!box.isVisible()) {
        messages.ShowLasting(title, text);
        return;
    }
    if (box.informativeText() == toldBefore) {
        messages.SetLastingInformativeText(text);
        return;
    }
    // The box open now would drop it, and what was told before would stay.
    connect(
        &box, &QDialog::finished, this,
        [this, title, toldBefore, text] {
            QTimer::singleShot(0, this, [this, title, toldBefore, text] { ShowAnswerAfterAll(title, toldBefore, text); });
        },
        Qt::SingleShotConnection);
}

#pragma once

#include "protocol_data.h"
#include "runtime_facade.h"

#include <QFuture>
#include <QMap>
#include <QString>
#include <QStringList>

// What the tags and links feature needs of the window it sits in: the
// protocols as they are now, the list's rows, the one message box, and the
// window's one save path. The window implements it; it outlives the feature.
class TagsLinksWindow {
public:
    virtual ~TagsLinksWindow() = default;

    // Every protocol of the runtime, read side by side, by name.
    virtual QMap<QString, ProtocolData> ProtocolSnapshot() const = 0;
    // The protocol's row in the list shows these tags.
    virtual void ShowProtocolTags(const QString& protocol, const QStringList& tags) = 0;
    // Tells the user in the window's one message box, after the box open
    // now if there is one.
    virtual void Tell(const QString& title, const QString& text) = 0;

    // The window's save path. A tags change being saved shows as "tags" in
    // the running saves; Begin answers false (nothing marked) while one runs.
    virtual bool BeginTagsSave() = 0;
    virtual void EndTagsSave() = 0;
    virtual bool TagsSaveRunning() const = 0;
    // data written as a change made from the copy opened at the revision
    // revisions holds for name, which is taken out: only the next change is
    // made from that copy.
    virtual runtime::ProtocolWrite ChangedFromOpened(const QString& name, ProtocolData data,
                                                     QMap<QString, quint64>& revisions) const = 0;
    // Waits for future in a local loop that holds the user's input back;
    // whether it went in.
    virtual bool Settled(QFuture<bool> future) const = 0;
};

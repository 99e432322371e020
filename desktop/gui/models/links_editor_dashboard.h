#pragma once

#include "models/tags_links_model.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The MQTT dashboard's part of a links editor session: which MQTT protocol
// carries the dashboard, which of its tags it shows and where their history
// comes from, and saving it. The links editor keeps the session (whether it
// is open, whether its save runs) and hands the session's working copy in;
// the dashboards feature answers for what the dashboard needs of it.
class LinksEditorDashboard {
public:
    virtual ~LinksEditorDashboard() = default;

    // The dashboard's entries of the editor state: its rows and counts, and
    // whether its save runs.
    virtual QVariantMap State(const TagsLinkModel& model) const = 0;
    // Each edit answers why it is refused (the session left as it was), or
    // empty once the session holds it.
    virtual QString SetEnabled(TagsLinkModel& model, const QString& protocol, bool enabled) const = 0;
    virtual QString SetTagSelected(TagsLinkModel& model, const QString& tag, bool selected) const = 0;
    virtual QString SetTagHistorySource(TagsLinkModel& model, const QString& tag,
                                        const QString& history_source) const = 0;
    // The first selected tag of the carrying protocol that cannot be
    // generated, or that no tag can; empty when the dashboard may be saved.
    virtual QString SaveError(const TagsLinkModel& model, const QString& protocol) const = 0;
    // The session's commit (payload), then the dashboard's generation run
    // once the commit is in: {"ok": true} once started, else the error.
    virtual QVariantMap CommitAndStartSave(const QVariantList& payload, const QString& protocol) = 0;
};

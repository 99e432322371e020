#pragma once

#include "models/links_editor_dashboard.h"
#include "runtime_facade.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The MQTT dashboards: the dashboard's part of the links editor, and its
// save, a run that describes, generates, compiles and uploads the named
// MQTT protocol's dashboard in the background. One run at a time. Main
// thread only; the runtime must outlive it.
class DashboardController : public QObject, public LinksEditorDashboard {
    Q_OBJECT

public:
    // commit hands the links editor's session to the runtime as one change;
    // its future holds whether it went in.
    using Commit = std::function<QFuture<bool>(const QVariantList& payload)>;
    DashboardController(runtime::RuntimeFacade& runtime, Commit commit, QObject* parent = nullptr);

    bool IsSaveRunning() const { return saveRunning; }
    // Starts the run over the protocol as the runtime holds it; the end comes
    // as saveFinished.
    QVariantMap StartSave(const QString& protocol);

    QVariantMap State(const TagsLinkModel& model) const override;
    QString SetEnabled(TagsLinkModel& model, const QString& protocol, bool enabled) const override;
    QString SetTagSelected(TagsLinkModel& model, const QString& tag, bool selected) const override;
    QString SetTagHistorySource(TagsLinkModel& model, const QString& tag,
                                const QString& history_source) const override;
    QString SaveError(const TagsLinkModel& model, const QString& protocol) const override;
    // On an attached service the commit is answered later: the window goes
    // on meanwhile, and a refusal ends the run through saveFinished.
    QVariantMap CommitAndStartSave(const QVariantList& payload, const QString& protocol) override;

signals:
    void saveFinished(QVariantMap result);

private:
    static QVariantMap SaveAlreadyRunning();
    QVariantList TagRows(const TagsLinkModel& model, const QString& protocol, int& selected, int& incomplete) const;
    // Why the tag cannot go on the dashboard, else empty; protocol is the
    // protocol that carries the dashboard.
    QString TagError(const TagsLinkModel& model, const QString& tag, QString& protocol) const;
    // Stores a dashboard tag's settings as the edit leaves them, given the
    // protocol that carries the dashboard; the edit answers why it refuses.
    using TagEdit = std::function<QString(const QString& protocol, QVariantMap& settings)>;
    QString EditTag(TagsLinkModel& model, const QString& tag, const TagEdit& edit) const;

    runtime::RuntimeFacade& runtime;
    Commit commit;
    bool saveRunning = false;
};

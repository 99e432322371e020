#pragma once

#include "models/links_editor_dashboard.h"
#include "models/tags_links_model.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class ProtocolTagsController;

// The one editing session of the tags-and-links editor: a working copy of
// every protocol's tags and links plus the six selections the pages show.
// Every invokable answers the whole editor state (or a form, or a form error),
// so the pages keep nothing of their own that could drift from it. Nothing
// reaches the runtime until close(true) hands the session to the protocols'
// tags in one commit; the dashboard's part of the session is answered by
// the dashboard it is given. Main thread only; the window owns it, and what
// it is given outlives it.
class TagsLinkController : public QObject {
    Q_OBJECT

public:
    explicit TagsLinkController(QObject* parent);

    void SetSource(ProtocolTagsController* protocol_tags);
    void SetDashboard(LinksEditorDashboard* editor_dashboard);

    Q_INVOKABLE QVariantMap open(const QString& preferred_sender_protocol = QString());
    // A save the runtime takes at once is answered as it ends; one an
    // attached service still has to answer is answered with "saving" true,
    // and its end comes as saveFinished.
    Q_INVOKABLE QVariantMap close(bool save_changes);
    Q_INVOKABLE QVariantMap selectSenderProtocol(const QString& protocol);
    Q_INVOKABLE QVariantMap selectSenderTag(const QString& tag);
    Q_INVOKABLE QVariantMap selectDestinationProtocol(const QString& protocol);
    Q_INVOKABLE QVariantMap setDestinationTagFilter(const QString& filter);
    Q_INVOKABLE QVariantMap selectTagManagementProtocol(const QString& protocol);
    Q_INVOKABLE QVariantMap setLink(const QString& destination_tag, bool linked);
    Q_INVOKABLE QVariantMap setBidirectional(const QString& destination_tag, bool bidirectional);
    Q_INVOKABLE QVariantMap addManagedTag(const QString& tag_name);
    Q_INVOKABLE QVariantMap removeManagedTag(const QString& tag_name = QString());
    Q_INVOKABLE QVariantMap openTagForm(const QString& protocol, const QString& tag_name = QString());
    Q_INVOKABLE QVariantMap submitTagForm(const QString& protocol, const QString& original_tag,
                                          const QVariantMap& values);
    Q_INVOKABLE QVariantMap openLinkScriptForm(const QString& destination_tag);
    Q_INVOKABLE QVariantMap submitLinkScriptForm(const QString& destination_tag, const QVariantMap& values);
    Q_INVOKABLE QVariantMap setMqttDashboardEnabled(const QString& protocol, bool enabled);
    Q_INVOKABLE QVariantMap setDashboardTagSelected(const QString& tag, bool selected);
    Q_INVOKABLE QVariantMap setDashboardTagHistorySource(const QString& tag, const QString& history_source);
    Q_INVOKABLE QVariantMap saveMqttDashboard();
    Q_INVOKABLE QVariantMap state();

    // The editor state of the session; error decides "ok", the second text
    // is shown beside the tag list. Corrects vanished selections first.
    QVariantMap buildState(const QString& error, const QString& tagManagementError);
    QVariantMap makeErrorState(const QString& error, const QString& tagManagementError);

    // Reads a protocol into the working copy on first use only, so edits
    // made in this session are never overwritten by a second read.
    bool ensureProtocolLoaded(const QString& protocol, QString& error);
    bool EnsureAllProtocolsLoaded(QString& error);

    // The Sparkplug B metrics the protocol would have once the tag form is
    // stored; false with the parser's message when they would not parse.
    bool ValidateSparkplugMetrics(const QString& protocol, const QString& original_tag, const QString& tag_name,
                                  const QVariantMap& values, QString& error) const;
    bool IsMqttProtocol(const QString& protocol) const;

signals:
    // The end of a save close answered with "saving": as close would have
    // answered it.
    void saveFinished(QVariantMap answer);

private:
    // Ends the session once its save went in; else the editor state with
    // why, the edits kept.
    QVariantMap Saved(bool accepted);
    void ClearSelections();
    QVariantMap NotActiveState();
    // The answer of a call that cannot go on: no session is open, or the
    // protocol it needs cannot be loaded.
    std::optional<QVariantMap> RefusedBeforeLoading(const QString& protocol);
    // The session's save is still being answered: an edit made now would go
    // with the session once the save is in, never sent.
    std::optional<QVariantMap> RefusedWhileSaving();
    // As RefusedBeforeLoading, for a call that changes the session.
    std::optional<QVariantMap> RefusedEdit(const QString& protocol);
    static QString StillSaving();
    static QString NotConnected();
    // Why the link from the sender tag to destination_tag (and the link back,
    // when asked) cannot be stored under its key, or empty.
    QString LinkNamesError(const QString& destination_tag, bool with_link_back) const;
    // A dashboard edit of the open session, answered with the state.
    using DashboardEdit = std::function<QString(TagsLinkModel& model)>;
    QVariantMap EditDashboard(const DashboardEdit& edit);

    ProtocolTagsController* source = nullptr;
    LinksEditorDashboard* dashboard = nullptr;
    TagsLinkModel model;
    bool active = false;
    bool saving = false;
    QString senderProtocol;
    QString senderTag;
    QString destinationProtocol;
    QString destinationFilter;
    QString tagManagementProtocol;
    QString managedTag;
};

#pragma once

#include "protocol_data.h"
#include "runtime_facade.h"
#include "tags_links/tags_links_window.h"

#include <QFuture>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The tags and links of the runtime's protocols, changed one call at a time,
// through a staged session (nothing reaches the runtime before its commit),
// or by the links editor's commit, which it also gives the protocols to
// load. Every change is written through the window's save path. Main thread
// only; the runtime and the window outlive it.
class ProtocolTagsController : public QObject {
    Q_OBJECT

public:
    ProtocolTagsController(runtime::RuntimeFacade& runtime, TagsLinksWindow& window, QObject* parent = nullptr);

    // The links editor's side: what it loads and how its commit reaches the
    // runtime.
    QStringList getProtocolNamesForTagsModel() const;
    QVariantMap getProtocolLinksDataForTagsModel(const QString& protocol) const;
    // The editor's commit: made to the protocols as they are now and handed
    // to the runtime as one change; the future holds whether it went in.
    // On an attached service it ends once the service answered, meanwhile
    // the window goes on.
    QFuture<bool> CommitTagsModelChanges(const QVariantList& payload);
    // The same, for a caller that goes on only once the commit is in.
    bool applyTagsModelChanges(const QVariantList& payload);

    // The staged session over tags and links.
    bool beginProtocolLinkEditSession();
    void cancelProtocolLinkEditSession();
    bool commitProtocolLinkEditSession();
    bool stageAddProtocolTag(QString protocol_name, QString tag_name);
    bool stageRemoveProtocolTag(QString protocol_name, QString tag_name);
    bool stageSetProtocolTagLinks(QString sender_protocol, QString sender_tag, QVariantList links);

    // One sender tag's links, read from the staged session and saved at once
    // (or staged while a session is active).
    QVariantMap getProtocolLinkEditorData(QString sender_protocol, QString sender_tag);
    void saveProtocolTagLinks(QString sender_protocol, QString sender_tag, QVariantList links);

    // One protocol's tags changed at once in the runtime. True when the
    // change was made, or sent to an attached service (tagsSaved then says
    // whether it went in); false when it was refused.
    bool addProtocolTag(QString protocol_name, QString tag_name);
    bool removeProtocolTag(QString protocol, QString tag);
    QVariantMap getProtocolTagScriptConfig(QString protocol_name, QString tag_name);
    bool setProtocolTagScriptConfig(QString protocol_name, QString tag_name, QVariantMap script_config);

signals:
    // A tags change sent to an attached service was answered.
    void tagsSaved(bool accepted);

private:
    struct LoadedProtocolPayload {
        QString protocolName;
        QStringList originalTags;
        QStringList workingTags;
        QMap<QString, QString> renamedTags;
        bool hasOriginalProtocolCustomData = false;
        QVariantMap originalProtocolCustomData;
        QVariantMap workingProtocolCustomData;
        QMap<QString, QVariantMap> workingTagConfigs;
        QMap<QString, ProtocolTagLink> workingLinks;
    };
    struct ProtocolLinksStagedData {
        QString protocolName;
        QStringList tags;
        QMap<QString, ProtocolTagLink> links;  // by staged link key
    };
    struct LinkSaveRequest {
        QMap<QString, ProtocolTagLink> links;  // by link name
        QSet<QString> bidirectionalLinks;
        QSet<QString> touchedLinks;
    };
    bool ParseTagsModelPayload(const QVariantList& payload, const QMap<QString, ProtocolData>& current,
                               QList<LoadedProtocolPayload>& parsed, QSet<QString>& deleted_targets);
    void ApplyLoadedPayloadToProtocolData(const LoadedProtocolPayload& payload, ProtocolData& data) const;
    // Whether the user changed the protocol's tags, links or settings in the
    // editor (true when the editor did not load it).
    bool EditedInEditor(const LoadedProtocolPayload& element) const;
    // Why a link the user added to the protocol cannot be saved: its
    // destination protocol or tag is not among protocols (as they will be
    // after the commit); empty when every added link has its destination.
    QString LinkAddedToWhatIsGone(const LoadedProtocolPayload& element,
                                  const QMap<QString, ProtocolData>& protocols) const;
    void ApplyRenamedTagTargets(const QList<LoadedProtocolPayload>& payloads,
                                QMap<QString, ProtocolData>& protocols) const;
    void RemoveLinksToDeletedTargets(const QSet<QString>& deleted_targets,
                                     QMap<QString, ProtocolData>& protocols) const;
    QString BuildStagedLinkKey(const QString& source_tag, const QString& destination_protocol,
                               const QString& destination_tag) const;
    bool ParseStagedLinkKey(const QString& key, QString& source_tag, QString& destination_protocol,
                            QString& destination_tag) const;
    bool ReadProtocolData(const QString& name, ProtocolData& data) const;
    // Hands the changed protocols to the runtime as one change and, once it
    // is accepted, their tag names to the rows; a refusal leaves the rows.
    QFuture<bool> WriteProtocolTags(QList<runtime::ProtocolWrite> writes);
    // Stores links keyed by staged link key on their source tags, by link
    // name; links of tags the data lacks are dropped.
    void ApplyStagedLinks(const QMap<QString, ProtocolTagLink>& links, ProtocolData& data) const;
    void ClearProtocolLinkEditSession();
    void ApplyStagedLinksToProtocolData(ProtocolData& data, const ProtocolLinksStagedData& staged) const;
    bool EnsureProtocolDataLoaded(const QString& name, QMap<QString, ProtocolData>& loaded) const;
    LinkSaveRequest BuildLinkSaveRequest(const QVariantList& links, const QString& sender_protocol,
                                         const QString& sender_tag,
                                         const QMap<QString, ProtocolTagLink>& current_links) const;
    bool PersistChangedProtocols(const QSet<QString>& names, const QMap<QString, ProtocolData>& loaded,
                                 const QString& title);
    bool ResolveTagForRemoval(const ProtocolData& data, const QString& requested, QString& resolved) const;
    void RemoveIncomingLinksForTarget(const QString& target, QMap<QString, ProtocolData>& loaded,
                                      QSet<QString>& changed) const;
    void ShowTagsLinksMessage(const QString& title, const QString& text);
    void ShowRefusedChange(const QString& title);
    // True, with the user told under title, while a tags change is still
    // being saved: the next one would be made from the copy it changes.
    bool TagsStillSaving(const QString& title);
    // Writes a tags change; accepted runs once it went in. False when it
    // was refused at once; a refusal that comes later is shown then.
    bool SaveTagsChange(QList<runtime::ProtocolWrite> writes, const QString& title,
                        std::function<void()> accepted = {});

    runtime::RuntimeFacade& runtime;
    TagsLinksWindow& window;
    bool linkEditSessionActive = false;
    QMap<QString, ProtocolLinksStagedData> stagedProtocols;
    // The staged session as it began, and the revision of each protocol then.
    QMap<QString, ProtocolLinksStagedData> stagedAtBegin;
    QMap<QString, quint64> stagedRevisions;
    // What the links editor loaded of each protocol, so that its commit
    // changes only what the user changed, and the revision of that copy.
    mutable QMap<QString, ProtocolData> editorCopies;
    mutable QMap<QString, quint64> editorRevisions;
};

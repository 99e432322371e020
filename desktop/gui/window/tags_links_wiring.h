#pragma once

#include "connections/protocol_model.h"
#include "tags_links/tags_links_window.h"
#include "window/view_model.h"

// The window as the tags and links feature sees it: the view model's
// protocol list, message box and save path.
class ViewModel::TagsLinksWiring : public TagsLinksWindow {
public:
    explicit TagsLinksWiring(ViewModel& window) : window(window) {}

    QMap<QString, ProtocolData> ProtocolSnapshot() const override { return window.BuildProtocolDataSnapshot(); }
    void ShowProtocolTags(const QString& protocol, const QStringList& tags) override
    {
        window.protocolModel->SetProtocolTags(protocol, tags);
    }
    void Tell(const QString& title, const QString& text) override
    {
        window.ShowCustomMessage(title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    bool BeginTagsSave() override { return window.BeginSave(kTagsSave); }
    void EndTagsSave() override { window.EndSave(kTagsSave); }
    bool TagsSaveRunning() const override { return window.runningSaves.contains(kTagsSave); }
    runtime::ProtocolWrite ChangedFromOpened(const QString& name, ProtocolData data,
                                             QMap<QString, quint64>& revisions) const override
    {
        return ViewModel::ChangedFromOpened(name, std::move(data), revisions);
    }
    bool Settled(QFuture<bool> future) const override { return ViewModel::Settled(std::move(future)); }

private:
    ViewModel& window;
};

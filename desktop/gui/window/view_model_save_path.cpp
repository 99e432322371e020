// The tags and links feature's way onto the one save path.
#include "window/view_model.h"

#include "saving/window_saves.h"

runtime::ProtocolWrite ViewModel::ChangedFromOpened(const QString& name, ProtocolData data,
                                                    QMap<QString, quint64>& revisions) const
{
    return WindowSaves::ChangedFromOpened(name, std::move(data), revisions);
}

bool ViewModel::Settled(QFuture<bool> future) const
{
    return WindowSaves::Settled(std::move(future));
}

bool ViewModel::BeginTagsSave()
{
    return saves->Begin(WindowSaves::kTags);
}

void ViewModel::EndTagsSave()
{
    saves->End(WindowSaves::kTags);
}

bool ViewModel::TagsSaveRunning() const
{
    return saves->IsRunning(WindowSaves::kTags);
}

#include "models/protocol_model.h"

#include <QDateTime>

#include <algorithm>

namespace {

QStringList UniqueSorted(QStringList tags)
{
    tags.removeDuplicates();
    tags.sort(Qt::CaseSensitive);
    return tags;
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

ProtocolModel::ProtocolModel(QObject* parent) : QAbstractListModel(parent) {}

int ProtocolModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant ProtocolModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= items.size())
        return {};
    const ProtocolItem& item = items.at(index.row());
    switch (role) {
    case NameRole: return item.name;
    case TypeRole: return item.type;
    case ImgRole: return item.img;
    case StatusRole: return item.protocolStatus;
    case StatusSinceRole: return item.statusSince;
    case StatusKnownRole: return item.statusKnown;
    default: return {};
    }
}

QHash<int, QByteArray> ProtocolModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {TypeRole, "type"},
        {ImgRole, "img"},
        {StatusRole, "protocolStatus"},
        {StatusSinceRole, "statusSince"},
        {StatusKnownRole, "statusKnown"},
    };
}

void ProtocolModel::Clear()
{
    if (items.isEmpty())
        return;
    // Rows removed, not a reset: a view keeps nothing it must rebuild.
    beginRemoveRows(QModelIndex(), 0, Count() - 1);
    items.clear();
    nameIndex.clear();
    endRemoveRows();
    emit countChanged();
}

void ProtocolModel::AddProtocol(const QString& name, const QString& type, const QString& img, const QString& status,
                                const QStringList& tags)
{
    InsertProtocol(SortedRowFor(name), ProtocolItem{name, type, img, status, NowMs(), UniqueSorted(tags)});
}

void ProtocolModel::InsertProtocol(int row, ProtocolItem item)
{
    beginInsertRows(QModelIndex(), row, row);
    items.insert(row, std::move(item));
    endInsertRows();
    ReindexFrom(row);
    emit countChanged();
}

void ProtocolModel::ReindexFrom(int row)
{
    for (; row < items.size(); ++row)
        nameIndex.insert(items.at(row).name, row);
}

bool ProtocolModel::RemoveProtocolByName(const QString& name)
{
    const int row = IndexOfName(name);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    items.removeAt(row);
    nameIndex.remove(name);
    endRemoveRows();
    ReindexFrom(row);
    emit countChanged();
    return true;
}

int ProtocolModel::IndexOfName(const QString& name) const
{
    const auto hint = nameIndex.constFind(name);
    if (hint != nameIndex.constEnd() && *hint >= 0 && *hint < items.size() && items.at(*hint).name == name)
        return *hint;
    for (int row = 0; row < items.size(); ++row) {
        if (items.at(row).name == name)
            return row;
    }
    return -1;
}

bool ProtocolModel::UpdateProtocolName(const QString& oldName, const QString& newName)
{
    const int row = IndexOfName(oldName);
    if (row < 0)
        return false;
    items[row].name = newName;
    nameIndex.remove(oldName);
    nameIndex.insert(newName, row);
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {NameRole});
    KeepInNameOrder(row);
    return true;
}

void ProtocolModel::KeepInNameOrder(int row)
{
    const QString& name = items.at(row).name;
    int to = row;
    while (to > 0 && name < items.at(to - 1).name)
        --to;
    while (to + 1 < items.size() && items.at(to + 1).name < name)
        ++to;
    if (to == row)
        return;
    // Moved, not removed and inserted: a view keeps the row selected.
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), to > row ? to + 1 : to);
    items.move(row, to);
    endMoveRows();
    ReindexFrom(std::min(row, to));
}

bool ProtocolModel::UpdateProtocolStatus(const QString& name, const QString& status)
{
    const int row = IndexOfName(name);
    if (row < 0)
        return false;
    ProtocolItem& item = items[row];
    if (item.protocolStatus != status || !item.statusKnown)
        item.statusSince = NowMs();
    item.protocolStatus = status;
    item.statusKnown = true;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {StatusRole, StatusSinceRole, StatusKnownRole});
    return true;
}

void ProtocolModel::MarkStatusesUnknown()
{
    const qint64 now = NowMs();
    for (ProtocolItem& item : items) {
        if (!item.statusKnown)
            continue;
        item.statusKnown = false;
        item.statusSince = now;
    }
    if (!items.isEmpty())
        emit dataChanged(index(0), index(Count() - 1), {StatusSinceRole, StatusKnownRole});
}

void ProtocolModel::SetProtocolTags(const QString& name, const QStringList& tags)
{
    const int row = IndexOfName(name);
    if (row >= 0)
        items[row].tags = UniqueSorted(tags);
}

QStringList ProtocolModel::GetProtocolTags(const QString& name) const
{
    const int row = IndexOfName(name);
    return row < 0 ? QStringList() : items.at(row).tags;
}

void ProtocolModel::ConnectAllProtocols()
{
    for (int row = 0; row < items.size(); ++row)
        UpdateProtocolStatus(items.at(row).name, QStringLiteral("Connected"));
}

void ProtocolModel::DisconnectAllProtocols()
{
    for (int row = 0; row < items.size(); ++row)
        UpdateProtocolStatus(items.at(row).name, QStringLiteral("Disconnected"));
}

void ProtocolModel::RefreshFromMap(const QVariantMap& protocols)
{
    // Row by row, never a reset: the row a user is clicking in, the selected
    // one and the one with the keys stay the same items while another
    // client's change comes in.
    for (int row = Count() - 1; row >= 0; --row) {
        if (!protocols.contains(items.at(row).name)) {
            beginRemoveRows(QModelIndex(), row, row);
            nameIndex.remove(items.at(row).name);
            items.removeAt(row);
            endRemoveRows();
            ReindexFrom(row);
            emit countChanged();
        }
    }
    for (auto it = protocols.cbegin(); it != protocols.cend(); ++it) {
        const QVariantMap entry = it.value().toMap();
        const QString type = entry.value(QStringLiteral("type")).toString();
        const QString img = entry.value(QStringLiteral("icon")).toString();
        const QString status = entry.value(QStringLiteral("status")).toString();
        const int row = IndexOfName(it.key());
        if (row < 0) {
            InsertProtocol(SortedRowFor(it.key()),
                           ProtocolItem{it.key(), type, img,
                                        status.isEmpty() ? QStringLiteral("Disconnected") : status, NowMs(), {}});
            continue;
        }
        ProtocolItem& item = items[row];
        if (item.type != type || item.img != img) {
            item.type = type;
            item.img = img;
            const QModelIndex at = index(row);
            emit dataChanged(at, at, {TypeRole, ImgRole});
        }
        // A listing without a status leaves the one the row was last told.
        if (!status.isEmpty())
            UpdateProtocolStatus(it.key(), status);
    }
}

int ProtocolModel::SortedRowFor(const QString& name) const
{
    int row = 0;
    while (row < items.size() && items.at(row).name < name)
        ++row;
    return row;
}

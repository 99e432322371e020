#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The protocol list the window shows, in name order: one row per protocol with its type,
// icon, status text, whether that status is still known, the time of the
// last status change and its tag names.
// It stores only what the view model tells it; it never asks the runtime.
class ProtocolModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ Count NOTIFY countChanged)

public:
    struct ProtocolItem {
        QString name;
        QString type;
        QString img;
        QString protocolStatus;
        qint64 statusSince = 0;
        QStringList tags;
        // False while nobody can tell (the service is gone): the status is
        // the last one known, and statusSince the moment it stopped being
        // known.
        bool statusKnown = true;
    };

    enum Role {
        NameRole = Qt::UserRole + 1,
        TypeRole,
        ImgRole,
        StatusRole,
        StatusSinceRole,
        StatusKnownRole,
    };

    explicit ProtocolModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int Count() const { return static_cast<int>(items.size()); }

    void Clear();
    void AddProtocol(const QString& name, const QString& type, const QString& img, const QString& status,
                     const QStringList& tags);
    bool RemoveProtocolByName(const QString& name);
    // The row of the named protocol, or -1; the list's keys move from it.
    Q_INVOKABLE int IndexOfName(const QString& name) const;
    bool UpdateProtocolName(const QString& oldName, const QString& newName);
    bool UpdateProtocolStatus(const QString& name, const QString& status);
    // Every row keeps its last status, marked unknown as of now; the next
    // status a row is given is known again.
    void MarkStatusesUnknown();
    void SetProtocolTags(const QString& name, const QStringList& tags);
    QStringList GetProtocolTags(const QString& name) const;
    void ConnectAllProtocols();
    void DisconnectAllProtocols();
    // The rows made to match protocols in place: rows of protocols gone are
    // removed, new ones inserted in name order, the others changed.
    // name -> {"type", "icon", optional "status"}; a missing status keeps a
    // row's own, and reads "Disconnected" in a new row.
    void RefreshFromMap(const QVariantMap& protocols);

signals:
    void countChanged();

private:
    void InsertProtocol(int row, ProtocolItem item);
    // The hints of row and the rows after it, which moved.
    void ReindexFrom(int row);
    // Where name goes among rows kept in name order.
    int SortedRowFor(const QString& name) const;
    // The row, renamed, moved to its place in name order.
    void KeepInNameOrder(int row);

    // name -> row, kept as rows come and go; still checked against the row
    // it points at before it is trusted.
    QHash<QString, int> nameIndex;
    QList<ProtocolItem> items;
};

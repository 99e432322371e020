// The protocol list as QML reads it: roles, the name index after removals,
// and which changes notify which roles.
#include "models/protocol_model.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

class ProtocolModelTest : public QObject {
    Q_OBJECT

private:
    static QStringList Names(const ProtocolModel& model)
    {
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names << model.data(model.index(row), ProtocolModel::NameRole).toString();
        return names;
    }

private slots:
    void RolesAndRowsAsQmlSeesThem()
    {
        ProtocolModel model;
        model.AddProtocol("Pump", "Modbus TCP Server", "qrc:/images/images/modbus.png", "Connected", {"b", "a", "b"});
        QCOMPARE(model.roleNames().size(), 6);
        QCOMPARE(model.roleNames().value(257), QByteArray("name"));
        QCOMPARE(model.roleNames().value(261), QByteArray("statusSince"));
        QCOMPARE(model.roleNames().value(262), QByteArray("statusKnown"));
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, 258).toString(), QString("Modbus TCP Server"));
        QCOMPARE(model.data(row, 259).toString(), QString("qrc:/images/images/modbus.png"));
        QCOMPARE(model.data(row, 260).toString(), QString("Connected"));
        QVERIFY(model.data(row, 262).toBool());
        QVERIFY(!model.data(row, Qt::DisplayRole).isValid());
        QVERIFY(!model.data(model.index(1), 257).isValid());
        QCOMPARE(model.rowCount(row), 0);
        QCOMPARE(model.GetProtocolTags("Pump"), QStringList({"a", "b"}));
        QCOMPARE(model.GetProtocolTags("Nobody"), QStringList());
    }

    void RemovalLeavesTheIndexRight()
    {
        ProtocolModel model;
        for (const char* name : {"A", "B", "C"})
            model.AddProtocol(name, "t", "i", "Disconnected", {});
        QSignalSpy count(&model, &ProtocolModel::countChanged);
        QVERIFY(model.RemoveProtocolByName("A"));
        QCOMPARE(count.size(), 1);
        QCOMPARE(model.IndexOfName("C"), 1);
        QCOMPARE(model.IndexOfName("B"), 0);
        QCOMPARE(model.IndexOfName("A"), -1);
        QVERIFY(!model.RemoveProtocolByName("A"));
        QVERIFY(model.UpdateProtocolStatus("C", "Error"));
        QCOMPARE(model.data(model.index(1), 260).toString(), QString("Error"));
    }

    void StatusKeepsItsTimeUntilTheTextChanges()
    {
        ProtocolModel model;
        model.AddProtocol("P", "t", "i", "Disconnected", {});
        const qint64 since = model.data(model.index(0), 261).toLongLong();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QThread::msleep(5);
        QVERIFY(model.UpdateProtocolStatus("P", "Disconnected"));
        QCOMPARE(model.data(model.index(0), 261).toLongLong(), since);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>({260, 261, 262}));
        QVERIFY(model.UpdateProtocolStatus("P", "Connected"));
        QVERIFY(model.data(model.index(0), 261).toLongLong() > since);

        const qint64 connectedSince = model.data(model.index(0), 261).toLongLong();
        QVERIFY(model.UpdateProtocolName("P", "Q"));
        QCOMPARE(changed.last().at(2).value<QList<int>>(), QList<int>({257}));
        QCOMPARE(model.data(model.index(0), 261).toLongLong(), connectedSince);
        QCOMPARE(model.IndexOfName("Q"), 0);
        QCOMPARE(model.IndexOfName("P"), -1);
        QVERIFY(!model.UpdateProtocolStatus("P", "Error"));
    }

    void AnUnknownStatusKeepsTheLastOneAndWhenItWasKnown()
    {
        ProtocolModel model;
        model.AddProtocol("P", "t", "i", "Connected", {});
        model.AddProtocol("Q", "t", "i", "Error", {});
        const auto at = [&model](int row, int role) { return model.data(model.index(row), role); };
        const qint64 since = at(0, ProtocolModel::StatusSinceRole).toLongLong();
        QThread::msleep(5);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.MarkStatusesUnknown();
        QCOMPARE(changed.size(), 1);
        const qint64 lostAt = at(0, ProtocolModel::StatusSinceRole).toLongLong();
        QVERIFY(lostAt > since);
        for (int row : {0, 1})
            QVERIFY(!at(row, ProtocolModel::StatusKnownRole).toBool());
        QCOMPARE(at(0, ProtocolModel::StatusRole).toString(), QString("Connected"));
        QCOMPARE(at(1, ProtocolModel::StatusRole).toString(), QString("Error"));

        // Still unknown: it was last known when it was first lost.
        QThread::msleep(5);
        model.MarkStatusesUnknown();
        QCOMPARE(at(0, ProtocolModel::StatusSinceRole).toLongLong(), lostAt);

        // The same text as before, now known again and from now on.
        QVERIFY(model.UpdateProtocolStatus("P", "Connected"));
        QVERIFY(at(0, ProtocolModel::StatusKnownRole).toBool());
        QVERIFY(at(0, ProtocolModel::StatusSinceRole).toLongLong() > lostAt);
        QVERIFY(!at(1, ProtocolModel::StatusKnownRole).toBool());
    }

    void RefreshAndClearNotifyOnlyWhenRowsGo()
    {
        ProtocolModel model;
        QSignalSpy count(&model, &ProtocolModel::countChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.Clear();
        model.RefreshFromMap({});
        QCOMPARE(count.size(), 0);

        model.RefreshFromMap({{"b", QVariantMap{{"type", "T"}, {"icon", "I"}}},
                              {"a", QVariantMap{{"type", "T"}, {"icon", "I"}, {"status", "Connected"}}}});
        QCOMPARE(Names(model), QStringList({"a", "b"}));
        QCOMPARE(model.data(model.index(1), 260).toString(), QString("Disconnected"));
        QCOMPARE(count.size(), 2);
        model.ConnectAllProtocols();
        QCOMPARE(model.data(model.index(1), 260).toString(), QString("Connected"));
        model.RefreshFromMap({});
        QCOMPARE(model.rowCount(), 0);
        model.AddProtocol("c", "T", "I", "Connected", {});
        model.Clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.IndexOfName("c"), -1);
        // A view rebuilds nothing: rows only ever come and go one by one.
        QCOMPARE(reset.size(), 0);
    }

    // Another client's change arrives while a row's button is being
    // handled: the row, and what points at it, must outlive the listing.
    void ARefreshChangesRowsInPlace()
    {
        ProtocolModel model;
        for (const char* name : {"a", "c", "d"})
            model.AddProtocol(name, "T", "I", "Connected", {});
        const qint64 dSince = model.data(model.index(2), ProtocolModel::StatusSinceRole).toLongLong();
        const QPersistentModelIndex clicked = model.index(1);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QThread::msleep(2);

        model.RefreshFromMap({{"b", QVariantMap{{"type", "T"}, {"icon", "I"}}},
                              {"c", QVariantMap{{"type", "T"}, {"icon", "J"}}},
                              {"d", QVariantMap{{"type", "T"}, {"icon", "I"}}},
                              {"e", QVariantMap{{"type", "T"}, {"icon", "I"}, {"status", "Error"}}}});
        QCOMPARE(Names(model), QStringList({"b", "c", "d", "e"}));
        QCOMPARE(reset.size(), 0);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(inserted.size(), 2);
        QVERIFY(clicked.isValid());
        QCOMPARE(clicked.data(ProtocolModel::NameRole).toString(), QString("c"));
        QCOMPARE(clicked.data(ProtocolModel::ImgRole).toString(), QString("J"));
        // Only c's own change is told; a row the listing gives no status
        // keeps its own, and since when.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(model.data(model.index(2), ProtocolModel::StatusRole).toString(), QString("Connected"));
        QCOMPARE(model.data(model.index(2), ProtocolModel::StatusSinceRole).toLongLong(), dSince);
        QCOMPARE(model.data(model.index(3), ProtocolModel::StatusRole).toString(), QString("Error"));
        for (const QString name : {"b", "c", "d", "e"})
            QCOMPARE(Names(model).at(model.IndexOfName(name)), name);
    }

    // Rows stay in name order whoever adds or renames them: the window's own
    // form, a listing, a rename moving the row (and what points at it).
    void RowsStayInNameOrder()
    {
        ProtocolModel model;
        model.RefreshFromMap({{"b", QVariantMap{{"type", "T"}, {"icon", "I"}}},
                              {"d", QVariantMap{{"type", "T"}, {"icon", "I"}}}});
        model.AddProtocol("c", "T", "I", "Connected", {});
        model.AddProtocol("a", "T", "I", "Connected", {});
        model.AddProtocol("e", "T", "I", "Connected", {});
        QCOMPARE(Names(model), QStringList({"a", "b", "c", "d", "e"}));

        const QPersistentModelIndex renamed = model.index(1);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        struct Rename {
            const char* from;
            const char* to;
            QStringList names;
        };
        for (const Rename& step : {Rename{"b", "z", {"a", "c", "d", "e", "z"}},
                                   Rename{"z", "A", {"A", "a", "c", "d", "e"}},
                                   Rename{"A", "ab", {"a", "ab", "c", "d", "e"}}}) {
            QVERIFY(model.UpdateProtocolName(step.from, step.to));
            QCOMPARE(Names(model), step.names);
            QCOMPARE(renamed.data(ProtocolModel::NameRole).toString(), QString(step.to));
            for (const QString& name : step.names)
                QCOMPARE(model.IndexOfName(name), step.names.indexOf(name));
        }
        QCOMPARE(moved.size(), 3);
    }
};

QTEST_GUILESS_MAIN(ProtocolModelTest)
#include "protocol_model_test.moc"

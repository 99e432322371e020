// Tags and links through a view model attached to the real korvane_service:
// every accepted change is one save of each changed protocol (one revision
// each), and a change the service does not take leaves its configuration as
// it was, byte for byte.
#include "attached_entries.h"
#include "ipc_messages.h"
#include "korvane_processes.h"
#include "view_model_saves.h"
#include "modal_answers.h"
#include "models/protocol_model.h"
#include "remote_runtime.h"
#include "models/tags_links_model.h"
#include "window/view_model.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTest>

using KorvaneProcesses::RunKorvane;

namespace {

QJsonObject LinkTo(const QString& protocol, const QString& tag)
{
    return {{"DestinationProtocol", protocol}, {"DestinationTag", tag}};
}

// Station and Other serve Modbus; Other's o links to Cloud's level, an MQTT
// client of the service's own broker. Every peer connects, so no status
// box stands in a call's way; every protocol has its id, so a reload gives
// the same configuration.
QJsonObject Plant()
{
    auto server = [](int port, const QJsonArray& tags) {
        return QJsonObject{{"Type", "Modbus TCP Server"},
                           {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", QString::number(port)}, {"id", "1"}}},
                           {"Tags", tags}};
    };
    const QJsonObject reg{{"RegisterType", 4}, {"Address", 0}};
    const QString broker = QString::number(FreePort());
    return {{"Station", server(FreePort(), {Tag("level", reg), Tag("spare", reg)})},
            {"Other", server(FreePort(), {Tag("o", reg, {LinkTo("Cloud", "level")})})},
            {"Broker", QJsonObject{{"Type", "MQTT Broker"},
                                   {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", broker}, {"id", "b"}}},
                                   {"Tags", QJsonArray{}}}},
            {"Cloud", QJsonObject{{"Type", "MQTT"},
                                  {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", broker}, {"id", "c"}}},
                                  {"Tags", QJsonArray{Tag("level", {{"Variable", "k/level"}},
                                                          {LinkTo("History", "level")})}}}},
            {"History", QJsonObject{{"Type", "SQL Database"},
                                    // The database its form requires; none answers on port 9.
                                    {"CustomData", QJsonObject{{"id", "h"}, {"Ip", "127.0.0.1"}, {"Port", 9},
                                                               {"Database", "history"}}},
                                    {"Tags", QJsonArray{Tag("level", {})}}}}};
}

// Three Modbus servers, A and B small, Z carrying a tag setting so long that
// the service's whole configuration comes within `headroom` bytes of the
// largest answer it gives: a change that grows it more is refused.
QJsonObject NearlyFull(qint64 headroom)
{
    auto server = [](const QString& id, const QJsonArray& tags) {
        return QJsonObject{{"Type", "Modbus TCP Server"},
                           {"Id", id},
                           {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", QString::number(FreePort())}}},
                           {"Tags", tags}};
    };
    const QJsonObject reg{{"RegisterType", 4}, {"Address", 0}};
    QJsonObject protocols{{"A", server("a", {Tag("a", reg)})},
                          {"B", server("b", {Tag("b", reg)})},
                          {"Z", server("z", {Tag("z", reg)})}};
    // The answer carries the protocols, an envelope of about 1 KiB and, per
    // protocol, its name and status.
    const qint64 used = QJsonDocument(protocols).toJson(QJsonDocument::Compact).size() + 1024 + 3 * 40;
    QJsonObject filler = reg;
    filler.insert("Note", QString(ipc::kMaxFrameBytes - headroom - used, 'n'));
    protocols.insert("Z", server("z", {Tag("z", filler)}));
    return protocols;
}

}  // namespace

class ViewModelTagsAttachedTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<KorvaneProcesses::Service> service;
    std::unique_ptr<ProtocolModel> model;
    std::unique_ptr<ViewModel> viewModel;

    QString Config()
    {
        const auto outcome = RunKorvane({"--service", "config", "--service-endpoint", service->Endpoint()});
        return outcome.status == 0 ? outcome.out : QString();
    }

    QJsonObject Protocols() { return QJsonDocument::fromJson(Config().toUtf8()).object().value("protocols").toObject(); }

    int Revision() { return QJsonDocument::fromJson(Config().toUtf8()).object().value("revision").toInt(); }

    QStringList LinksOf(const QString& protocol, const QString& tag) { return ::LinksOf(Protocols(), protocol, tag); }

    bool StartService()
    {
        service = std::make_unique<KorvaneProcesses::Service>(root->path());
        return service->Start();
    }

    // The service on these protocols, and a view model attached to it.
    void Attach(const QJsonObject& protocols)
    {
        cleanup();
        root = std::make_unique<QTemporaryDir>();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root->filePath("settings"));
        QDir().mkpath(root->filePath("config"));
        QFile file(root->filePath("config/configuration.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"revision", 1}, {"protocols", protocols}}).toJson());
        file.close();
        QVERIFY(StartService());
        auto remote = std::make_unique<ipc::RemoteRuntime>();
        QString error;
        QVERIFY2(remote->Attach(service->Endpoint(), &error, 30000), qPrintable(error));
        model = std::make_unique<ProtocolModel>();
        viewModel = std::make_unique<ViewModel>(model.get(), nullptr, std::move(remote));
        viewModel->SyncProtocolModelFromRuntime();
    }

private slots:
    void init()
    {
        Attach(Plant());
        // History's failed connect is saved as its last connection error, a
        // revision of its own: wait for it, so that no row's revision moves
        // under it for a reason the row did not give.
        QTRY_VERIFY_WITH_TIMEOUT(
            !Protocols().value("History").toObject().value("CustomData").toObject().value("LastConnectionError").toString().isEmpty(),
            30000);
    }

    void cleanup()
    {
        viewModel.reset();
        model.reset();
        service.reset();
    }

    void EachChangedProtocolIsOneSave_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("saves");
        QTest::addColumn<QStringList>("otherLinks");
        QTest::newRow("tag added") << "add" << 1 << QStringList{"Cloud.level"};
        QTest::newRow("linked tag removed") << "remove" << 2 << QStringList{};
        QTest::newRow("two-way link saved") << "links" << 2 << QStringList{"Cloud.level"};
        QTest::newRow("staged tag committed") << "staged" << 1 << QStringList{"Cloud.level"};
        QTest::newRow("editor rename committed") << "rename" << 2 << QStringList{"Cloud.lvl"};
        QTest::newRow("editor session saved") << "session" << 2 << QStringList{"Cloud.level"};
        QTest::newRow("editor dashboard saved") << "dashboard" << 1 << QStringList{"Cloud.level"};
    }

    void EachChangedProtocolIsOneSave()
    {
        QFETCH(QString, change);
        QFETCH(int, saves);
        QFETCH(QStringList, otherLinks);
        const int before = Revision();
        QVERIFY(before > 0);
        ViewModel& vm = *viewModel;
        if (change == "add") {
            QVERIFY(TagsChangeSaved(vm, [&] { return vm.addProtocolTag("Station", "extra"); }));
            QCOMPARE(model->GetProtocolTags("Station"), QStringList({"extra", "level", "spare"}));
        } else if (change == "remove") {
            QVERIFY(TagsChangeSaved(vm, [&] { return vm.removeProtocolTag("Cloud", "level"); }));
        } else if (change == "links") {
            QVERIFY(TagsChangeSaved(vm, [&] {
                vm.saveProtocolTagLinks("Station", "level",
                                        {QVariantMap{{"protocol", "Cloud"}, {"tag", "level"}, {"bidirectional", true}}});
                return true;
            }));
            QCOMPARE(LinksOf("Cloud", "level"), QStringList({"History.level", "Station.level"}));
        } else if (change == "staged") {
            QVERIFY(viewModel->beginProtocolLinkEditSession());
            QVERIFY(viewModel->addProtocolTag("Station", "extra"));
            QCOMPARE(Revision(), before);
            QVERIFY(TagsChangeSaved(vm, [&] { return vm.commitProtocolLinkEditSession(); }));
        } else if (change == "session") {
            const QVariantMap state = viewModel->tagsLinkOpen("Station");
            QCOMPARE(state.value("protocols").toStringList(), QStringList({"Cloud", "History", "Other", "Station"}));
            viewModel->tagsLinkSelectDestinationProtocol("Cloud");
            viewModel->tagsLinkSetBidirectional("level", true);
            viewModel->tagsLinkAddManagedTag("pending");
            viewModel->tagsLinkRemoveManagedTag("pending");
            QCOMPARE(Revision(), before);
            QCOMPARE(SaveLinksEditor(*viewModel), QVariantMap({{"ok", true}}));
            QCOMPARE(LinksOf("Station", "level"), QStringList({"Cloud.level"}));
            QCOMPARE(LinksOf("Cloud", "level"), QStringList({"History.level", "Station.level"}));
        } else if (change == "dashboard") {
            // The session is committed; the run is refused, since the
            // service, not this program, holds the account session.
            viewModel->tagsLinkOpen("Cloud");
            viewModel->tagsLinkSetMqttDashboardEnabled("Cloud", true);
            QVERIFY(viewModel->tagsLinkSetDashboardTagHistorySource("level", "History::level").value("dashboardCanSave").toBool());
            QCOMPARE(SaveMqttDashboard(*viewModel).value("error").toString(),
                     QString("Dashboard generation needs a session held by this application, which is not the case "
                             "while attached to the Korvane service."));
            QVERIFY(!viewModel->IsMqttDashboardSaveRunning());
            const QJsonObject cloud = Protocols().value("Cloud").toObject();
            QCOMPARE(cloud["CustomData"]["MqttDashboardEnabled"].toBool(), true);
            QCOMPARE(cloud["Tags"][0]["CustomData"]["DashboardHistoryProtocol"].toString(), QString("History"));
        } else {
            TagsLinkModel editor;
            editor.initialize({"Cloud"});
            const QVariantMap data = viewModel->getProtocolLinksDataForTagsModel("Cloud");
            TagsLinkModel::ProtocolSnapshot snapshot;
            snapshot.tags = data.value("tags").toStringList();
            editor.setLoadedProtocolData("Cloud", snapshot);
            QString error;
            QVERIFY(editor.upsertTag("Cloud", "level", "lvl", {{"Variable", "k/level"}}, error));
            QVERIFY(viewModel->applyTagsModelChanges(editor.buildCommitPayload()));
        }
        QCOMPARE(Revision(), before + saves);
        QCOMPARE(LinksOf("Other", "o"), otherLinks);
    }

    // B, after A in name order, is refused by the service (the configuration
    // would outgrow its answers): A, already saved, is put back, so the
    // service holds no link without its way back; the session keeps its edits.
    void RefusedEditorSaveLeavesTheService()
    {
        Attach(NearlyFull(30000));
        const QJsonObject before = Protocols();
        QVERIFY(before.contains("Z"));
        ModalAnswers answers;
        for (int i = 0; i < 4; ++i)
            answers.Press(QMessageBox::Ok);
        QVERIFY(viewModel->tagsLinkOpen("A").value("ok").toBool());
        viewModel->tagsLinkSelectDestinationProtocol("B");
        viewModel->tagsLinkSetBidirectional("b", true);
        viewModel->tagsLinkSelectTagManagementProtocol("B");
        for (int i = 0; i < 600; ++i)
            viewModel->tagsLinkAddManagedTag(QString("added %1 ").arg(i, 3, 10, QChar('0')) + QString(60, 'x'));

        const QVariantMap state = SaveLinksEditor(*viewModel);
        QCOMPARE(state.value("error").toString(), QString("Could not save links changes."));
        QTRY_VERIFY(answers.said.join("\n").contains("the service answers at most"));
        QCOMPARE(Protocols(), before);
        QCOMPARE(model->GetProtocolTags("A"), QStringList({"a"}));
        QVERIFY(state.value("active").toBool());
        QCOMPARE(state.value("tagManagementTags").toStringList().size(), 601);
        const QVariantMap row = state.value("destinationRows").toList().last().toMap();
        QCOMPARE(row.value("tag").toString(), QString("b"));
        QVERIFY(row.value("bidirectional").toBool());
    }

    void RefusedChangeLeavesTheConfiguration()
    {
        const QString before = Config();
        QVERIFY(!before.isEmpty());
        service->Kill();
        // The lost connection and the service's client speak too; every box
        // is answered.
        ModalAnswers answers;
        for (int i = 0; i < 12; ++i)
            answers.Press(QMessageBox::Ok);
        // One box at a time: the lost connection is answered first.
        QTRY_VERIFY(answers.said.join("\n").contains("was lost"));
        QTRY_VERIFY(!viewModel->MessageBox().isVisible());
        ViewModel& vm = *viewModel;
        QVERIFY(!TagsChangeSaved(vm, [&] { return vm.addProtocolTag("Station", "late"); }));
        QVERIFY(!TagsChangeSaved(vm, [&] { return vm.removeProtocolTag("Cloud", "level"); }));
        // The service's client says why first; the window's answer follows.
        QTRY_VERIFY2(answers.said.contains("Invalid tag configuration | The change was not accepted."),
                     qPrintable(answers.said.join("\n")));
        QVERIFY(answers.said.join("\n").contains("Problem saving protocol 'Station'"));
        QCOMPARE(model->GetProtocolTags("Station"), QStringList({"level", "spare"}));
        QCOMPARE(model->GetProtocolTags("Cloud"), QStringList({"level"}));
        QVERIFY(StartService());
        QCOMPARE(Config(), before);
    }
};

QTEST_MAIN(ViewModelTagsAttachedTest)
#include "view_model_tags_attached_test.moc"

// Tags and links through a view model attached to the real korvane_service:
// every accepted change is one save of each changed protocol (one revision
// each), and a change the service does not take leaves its configuration as
// it was, byte for byte.
#include "korvane_processes.h"
#include "modal_answers.h"
#include "protocol_model.h"
#include "remote_runtime.h"
#include "tags_links_model.h"
#include "view_model.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

using KorvaneProcesses::RunKorvane;

namespace {

QJsonObject Tag(const QString& name, const QJsonObject& settings, const QJsonArray& links = {})
{
    return {{"Name", name}, {"CustomData", settings}, {"Links", links}};
}

QJsonObject LinkTo(const QString& protocol, const QString& tag)
{
    return {{"DestinationProtocol", protocol}, {"DestinationTag", tag}};
}

int FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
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
                                  {"Tags", QJsonArray{Tag("level", {{"Variable", "k/level"}})}}}}};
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

    QStringList LinksOf(const QString& protocol, const QString& tag)
    {
        QStringList links;
        for (const QJsonValue& entry : Protocols().value(protocol).toObject().value("Tags").toArray()) {
            if (entry["Name"].toString() != tag)
                continue;
            for (const QJsonValue& link : entry["Links"].toArray())
                links << link["DestinationProtocol"].toString() + "." + link["DestinationTag"].toString();
        }
        return links;
    }

    bool StartService()
    {
        service = std::make_unique<KorvaneProcesses::Service>(root->path());
        return service->Start();
    }

private slots:
    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root->filePath("settings"));
        QDir().mkpath(root->filePath("config"));
        QFile file(root->filePath("config/configuration.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"revision", 1}, {"protocols", Plant()}}).toJson());
        file.close();
        QVERIFY(StartService());
        auto remote = std::make_unique<ipc::RemoteRuntime>();
        QString error;
        QVERIFY2(remote->Attach(service->Endpoint(), &error, 30000), qPrintable(error));
        model = std::make_unique<ProtocolModel>();
        viewModel = std::make_unique<ViewModel>(model.get(), nullptr, std::move(remote));
        viewModel->SyncProtocolModelFromRuntime();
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
    }

    void EachChangedProtocolIsOneSave()
    {
        QFETCH(QString, change);
        QFETCH(int, saves);
        QFETCH(QStringList, otherLinks);
        const int before = Revision();
        QVERIFY(before > 0);
        if (change == "add") {
            QVERIFY(viewModel->addProtocolTag("Station", "extra"));
            QCOMPARE(model->GetProtocolTags("Station"), QStringList({"extra", "level", "spare"}));
        } else if (change == "remove") {
            QVERIFY(viewModel->removeProtocolTag("Cloud", "level"));
        } else if (change == "links") {
            viewModel->saveProtocolTagLinks("Station", "level",
                                            {QVariantMap{{"protocol", "Cloud"}, {"tag", "level"}, {"bidirectional", true}}});
            QCOMPARE(LinksOf("Cloud", "level"), QStringList({"Station.level"}));
        } else if (change == "staged") {
            QVERIFY(viewModel->beginProtocolLinkEditSession());
            QVERIFY(viewModel->addProtocolTag("Station", "extra"));
            QCOMPARE(Revision(), before);
            QVERIFY(viewModel->commitProtocolLinkEditSession());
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
        QVERIFY(!viewModel->addProtocolTag("Station", "late"));
        QVERIFY(!viewModel->removeProtocolTag("Cloud", "level"));
        QVERIFY2(answers.said.contains("Invalid tag configuration | The change was not accepted."),
                 qPrintable(answers.said.join("\n")));
        QCOMPARE(model->GetProtocolTags("Station"), QStringList({"level", "spare"}));
        QCOMPARE(model->GetProtocolTags("Cloud"), QStringList({"level"}));
        QVERIFY(StartService());
        QCOMPARE(Config(), before);
    }
};

QTEST_MAIN(ViewModelTagsAttachedTest)
#include "view_model_tags_attached_test.moc"

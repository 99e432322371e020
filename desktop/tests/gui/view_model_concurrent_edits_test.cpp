// Two windows, or one window clicked quickly, editing one real korvane_service
// (view models attached over the real IPC; the window's own input is not
// driven here): a change the service confirmed is never lost, and a save made
// from a copy someone else has changed since is refused with one message,
// keeps the user's edits and goes through once made again.
#include "attached_entries.h"
#include "korvane_processes.h"
#include "view_model_saves.h"
#include "modal_answers.h"
#include "protocol_manager.h"
#include "models/protocol_model.h"
#include "remote_runtime.h"
#include "window/view_model.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using KorvaneProcesses::RunKorvane;

namespace {

constexpr const char* kConflict = "changed by someone else since you opened it";

const QVariantMap kReport{{"reportName", "daily"}, {"frequency", "Daily"}, {"customDays", 1}, {"pastDataDays", 30},
                          {"email", "sender@example.com"}, {"password", "pw-1"}, {"smtpHost", "smtp.example.com"},
                          {"smtpPort", 587}, {"recipientEmails", "a@example.com"}};

// Station and Cloud are edited; Bulk carries about 2 MB of tag settings, so
// that every listing and every save moves a plant-sized configuration.
QJsonObject Plant()
{
    const QJsonObject reg{{"RegisterType", 4}, {"Address", 0}};
    auto server = [](const QString& id, const QJsonArray& tags) {
        return QJsonObject{{"Type", "Modbus TCP Server"},
                           {"Id", id},
                           {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", QString::number(FreePort())}}},
                           {"Tags", tags}};
    };
    QJsonArray bulk;
    for (int i = 0; i < 20; ++i) {
        QJsonObject settings = reg;
        settings.insert("Note", QString(100 * 1024, QChar('a' + i % 26)));
        bulk.append(Tag(QString("bulk%1").arg(i, 2, 10, QChar('0')), settings));
    }
    const QString broker = QString::number(FreePort());
    return {{"Station", server("s", {Tag("level", reg), Tag("spare", reg)})},
            {"Bulk", server("b", bulk)},
            {"Broker", QJsonObject{{"Type", "MQTT Broker"},
                                   {"Id", "k"},
                                   {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", broker}}},
                                   {"Tags", QJsonArray{}}}},
            {"Cloud", QJsonObject{{"Type", "MQTT"},
                                  {"Id", "c"},
                                  {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", broker}, {"id", "c"}}},
                                  {"Tags", QJsonArray{Tag("level", {{"Variable", "k/level"}})}}}},
            {"History", QJsonObject{{"Type", "SQL Database"},
                                    {"Id", "h"},
                                    // What the SQL form requires of a protocol that runs
                                    // reports; no database answers on port 9.
                                    {"CustomData", QJsonObject{{"id", "h"}, {"Ip", "127.0.0.1"}, {"Port", 9},
                                                               {"Database", "history"}, {"AiReportsEnabled", true},
                                                               {"AiApiUrl", "http://127.0.0.1:9/"},
                                                               {"AiApiKey", "model-key"}}},
                                    {"Tags", QJsonArray{Tag("level")}}}}};
}

// One window: its list and its view model, attached to the service.
struct Window {
    std::unique_ptr<ProtocolModel> model = std::make_unique<ProtocolModel>();
    std::unique_ptr<ViewModel> viewModel;

    ProtocolData Copy(const QString& protocol)
    {
        const auto instance = viewModel->Runtime().Protocols()->Instances().value(protocol);
        return instance ? instance->GetProperties().result() : ProtocolData();
    }
};

}  // namespace

class ViewModelConcurrentEditsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<KorvaneProcesses::Service> service;
    std::unique_ptr<Window> first;
    std::unique_ptr<Window> second;

    QJsonObject Protocols()
    {
        const auto outcome = RunKorvane({"--service", "config", "--service-endpoint", service->Endpoint()});
        return QJsonDocument::fromJson(outcome.out.toUtf8()).object().value("protocols").toObject();
    }

    QStringList TagsOf(const QString& protocol)
    {
        QStringList tags;
        for (const QJsonValue& tag : Protocols().value(protocol).toObject().value("Tags").toArray())
            tags << tag["Name"].toString();
        tags.sort();
        return tags;
    }

    QStringList LinksOf(const QString& protocol, const QString& tag) { return ::LinksOf(Protocols(), protocol, tag); }

    QStringList ReportsOf(const QString& protocol)
    {
        QStringList names;
        const QJsonObject settings = Protocols().value(protocol).toObject().value("CustomData").toObject();
        for (const QJsonValue& report : settings.value("AiReportConfigs").toArray())
            names << report["reportName"].toString();
        names.sort();
        return names;
    }

    bool StartService()
    {
        service = std::make_unique<KorvaneProcesses::Service>(root->path());
        return service->Start();
    }

    std::unique_ptr<Window> Open()
    {
        auto window = std::make_unique<Window>();
        auto remote = std::make_unique<ipc::RemoteRuntime>();
        QString error;
        if (!remote->Attach(service->Endpoint(), &error, 30000)) {
            qWarning() << "attach:" << error;
            return nullptr;
        }
        window->viewModel = std::make_unique<ViewModel>(window->model.get(), nullptr, std::move(remote));
        window->viewModel->SyncProtocolModelFromRuntime();
        return window;
    }

    // The editor on Station, with one tag added, saved.
    static QVariantMap AddTagInEditor(Window& window, const QString& tag)
    {
        if (!window.viewModel->tagsLinkOpen("Station").value("ok").toBool())
            return {{"error", "not opened"}};
        window.viewModel->tagsLinkSelectTagManagementProtocol("Station");
        window.viewModel->tagsLinkAddManagedTag(tag);
        return SaveLinksEditor(*window.viewModel);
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
        first = Open();
        second = Open();
        QVERIFY(first && second);
    }

    void cleanup()
    {
        first.reset();
        second.reset();
        service.reset();
    }

    // Sessions started by a timer every 100 ms, one after another as a person
    // makes them, while the window reads the service's listing after each
    // save: a listing answered before a save must not bring the protocol
    // back as it was, or the next session saves that copy over the change.
    void QuickSessionsLoseNothing()
    {
        constexpr int kSessions = 100;
        // Every box is answered, so that a refusal shows as one.
        ModalAnswers answers;
        for (int i = 0; i < kSessions; ++i)
            answers.Press(QMessageBox::Ok);
        QStringList expected = {"level", "spare"};
        QStringList refused;
        int started = 0;
        bool inSession = false;
        QTimer clicks;
        clicks.setInterval(100);
        connect(&clicks, &QTimer::timeout, this, [&] {
            if (inSession || started == kSessions)
                return;
            inSession = true;
            const QString tag = QString("s%1").arg(started++, 3, 10, QChar('0'));
            expected << tag;
            const QVariantMap state = AddTagInEditor(*first, tag);
            if (!state.value("ok").toBool())
                refused << tag + ": " + state.value("error").toString();
            inSession = false;
        });
        clicks.start();
        QTRY_VERIFY_WITH_TIMEOUT(started == kSessions && !inSession, 300000);
        clicks.stop();
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join("\n")));
        QVERIFY2(answers.said.isEmpty(), qPrintable(answers.said.join("\n")));
        expected.sort();
        QCOMPARE(TagsOf("Station"), expected);
        QTRY_COMPARE_WITH_TIMEOUT(first->model->GetProtocolTags("Station"), expected, 10000);
    }

    // Both windows open the editor on the same copy; the second save is
    // refused, changes nothing, keeps its edits, and once made again adds
    // them to what the first saved.
    void SecondEditorSaveFromTheSameCopyIsRefused()
    {
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        QVERIFY(first->viewModel->tagsLinkOpen("Station").value("ok").toBool());
        QVERIFY(second->viewModel->tagsLinkOpen("Station").value("ok").toBool());
        first->viewModel->tagsLinkSelectTagManagementProtocol("Station");
        first->viewModel->tagsLinkAddManagedTag("fromFirst");
        second->viewModel->tagsLinkSelectTagManagementProtocol("Station");
        second->viewModel->tagsLinkAddManagedTag("fromSecond");
        QCOMPARE(SaveLinksEditor(*first->viewModel), QVariantMap({{"ok", true}}));

        const QVariantMap refused = SaveLinksEditor(*second->viewModel);
        QCOMPARE(refused.value("error").toString(), QString("Could not save links changes."));
        QTRY_COMPARE(answers.said, QStringList({QString("Korvane service | Problem saving protocol 'Station': ") + kConflict}));
        QCOMPARE(TagsOf("Station"), QStringList({"fromFirst", "level", "spare"}));
        QVERIFY(refused.value("active").toBool());
        QVERIFY(refused.value("tagManagementTags").toStringList().contains("fromSecond"));

        // The window reads the protocol again; the save made again keeps both.
        QTRY_VERIFY(second->Copy("Station").tags.contains("fromFirst"));
        QCOMPARE(SaveLinksEditor(*second->viewModel), QVariantMap({{"ok", true}}));
        QCOMPARE(TagsOf("Station"), QStringList({"fromFirst", "fromSecond", "level", "spare"}));
        QCOMPARE(answers.said.size(), 1);
    }

    // Both windows link the same tag, each to another destination: saved
    // again, the second's link goes in beside the first's, not over it.
    void SecondLinkOfTheSameTagSavedAgainKeepsTheFirst()
    {
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        for (Window* window : {first.get(), second.get()}) {
            QVERIFY(window->viewModel->tagsLinkOpen("Station").value("ok").toBool());
            window->viewModel->tagsLinkSelectDestinationProtocol(window == first.get() ? "Cloud" : "History");
            window->viewModel->tagsLinkSetLink("level", true);
        }
        QCOMPARE(SaveLinksEditor(*first->viewModel), QVariantMap({{"ok", true}}));
        QCOMPARE(SaveLinksEditor(*second->viewModel).value("error").toString(), QString("Could not save links changes."));
        QCOMPARE(LinksOf("Station", "level"), QStringList({"Cloud.level"}));

        QTRY_VERIFY(second->Copy("Station").tags.value("level").links.size() == 1);
        QCOMPARE(SaveLinksEditor(*second->viewModel), QVariantMap({{"ok", true}}));
        QCOMPARE(LinksOf("Station", "level"), QStringList({"Cloud.level", "History.level"}));
        QCOMPARE(answers.said.size(), 1);
    }

    void SecondReportSettingsSaveFromTheSameCopyIsRefused()
    {
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        QVERIFY(first->viewModel->getProtocolReportConfig("History").value("ok").toBool());
        QVERIFY(second->viewModel->getProtocolReportConfig("History").value("ok").toBool());
        QCOMPARE(SaveReportSettings(*first->viewModel, "History", kReport), QVariantMap({{"ok", true}}));

        QVariantMap weekly = kReport;
        weekly.insert("reportName", "weekly");
        QVERIFY(!SaveReportSettings(*second->viewModel, "History", weekly).value("ok").toBool());
        QTRY_COMPARE(answers.said, QStringList({QString("Korvane service | Problem saving protocol 'History': ") + kConflict}));
        QCOMPARE(ReportsOf("History"), QStringList({"daily"}));

        QTRY_COMPARE(second->Copy("History").customData.value("AiReportConfigs").toList().size(), 1);
        QCOMPARE(SaveReportSettings(*second->viewModel, "History", weekly), QVariantMap({{"ok", true}}));
        QCOMPARE(ReportsOf("History"), QStringList({"daily", "weekly"}));
        // Saving again from the same wizard is the user's own copy: no refusal.
        weekly.insert("pastDataDays", 7);
        QCOMPARE(SaveReportSettings(*second->viewModel, "History", weekly), QVariantMap({{"ok", true}}));
        QCOMPARE(answers.said.size(), 1);
    }

    // A two-way link changes Cloud, then Station; Station was changed by the
    // other window meanwhile: Cloud, already written, is put back.
    void RefusedProtocolOfACommitLeavesNothingHalfDone()
    {
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        const QJsonObject cloudBefore = Protocols().value("Cloud").toObject();
        QVERIFY(second->viewModel->tagsLinkOpen("Station").value("ok").toBool());
        QCOMPARE(AddTagInEditor(*first, "fromFirst"), QVariantMap({{"ok", true}}));

        second->viewModel->tagsLinkSelectDestinationProtocol("Cloud");
        second->viewModel->tagsLinkSetBidirectional("level", true);
        QCOMPARE(SaveLinksEditor(*second->viewModel).value("error").toString(),
                 QString("Could not save links changes."));
        QTRY_COMPARE(answers.said, QStringList({QString("Korvane service | Problem saving protocol 'Station': ") + kConflict}));
        QCOMPARE(Protocols().value("Cloud").toObject(), cloudBefore);
        QCOMPARE(TagsOf("Station"), QStringList({"fromFirst", "level", "spare"}));

        QTRY_VERIFY(second->Copy("Station").tags.contains("fromFirst"));
        QCOMPARE(SaveLinksEditor(*second->viewModel), QVariantMap({{"ok", true}}));
        QCOMPARE(TagsOf("Station"), QStringList({"fromFirst", "level", "spare"}));
        QCOMPARE(LinksOf("Cloud", "level"), QStringList({"Station.level"}));
        QCOMPARE(LinksOf("Station", "level"), QStringList({"Cloud.level"}));
    }

    // The service restarts between the editor's opening and its save: the
    // copy is still that of the configuration on disk, and the save goes in.
    void SaveAfterTheServiceRestartedGoesIn()
    {
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);  // the lost connection
        QVERIFY(first->viewModel->tagsLinkOpen("Station").value("ok").toBool());
        first->viewModel->tagsLinkSelectTagManagementProtocol("Station");
        first->viewModel->tagsLinkAddManagedTag("afterRestart");
        second.reset();
        QSignalSpy restored(&first->viewModel->Runtime(), &runtime::RuntimeFacade::connectionRestored);
        service->Kill();
        QVERIFY(StartService());
        QTRY_VERIFY_WITH_TIMEOUT(!restored.isEmpty(), 30000);
        QCOMPARE(SaveLinksEditor(*first->viewModel), QVariantMap({{"ok", true}}));
        QCOMPARE(TagsOf("Station"), QStringList({"afterRestart", "level", "spare"}));
    }
};

QTEST_MAIN(ViewModelConcurrentEditsTest)
#include "view_model_concurrent_edits_test.moc"

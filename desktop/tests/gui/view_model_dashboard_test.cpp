// The dashboard generation run of the view model, in process and signed in
// at the stub of the account service: the start's refusals, one run at a
// time, and the end that reaches QML.
#include "dashboard_stub.h"
#include "environment_config.h"
#include "window/view_model.h"
#include "view_model_fixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QString kGenerate = "/v1/generate_dashboard_assets";
const QString kUpload = "/v1/upload_dashboard_rcc";

QJsonObject Session()
{
    return {{"session", QJsonObject{{"accessToken", "access-1"}, {"accessTokenExpiresIn", 3600},
                                    {"refreshToken", "refresh-1"},
                                    {"user", QJsonObject{{"id", "u-1"}, {"email", "user@example.com"}}}}}};
}

QJsonObject Page()
{
    return {{"status", 200},
            {"json", QJsonObject{{"qrc", "<RCC><qresource><file>Dashboard.qml</file></qresource></RCC>"},
                                 {"qml", "import QtQuick\nItem {}\n"}}}};
}

ProtocolData Mqtt(const QString& name, const QVariant& enabled, ProtocolType type = ProtocolType::Mqtt)
{
    ProtocolData data;
    data.name = name;
    data.type = type;
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", 1883}, {"MqttDashboardEnabled", enabled}, {"id", "1"}};
    ProtocolTag tag;
    tag.name = "temp";
    tag.customData = {{"DashboardMode", "Include"}};
    data.tags.insert(tag.name, tag);
    return data;
}

}  // namespace

class ViewModelDashboardTest : public QObject, ViewModelFixture {
    Q_OBJECT

private:
    std::unique_ptr<DashboardStub> stub;

    void Start(const QJsonArray& generatorAnswers)
    {
        QJsonObject script = Route(kGenerate, generatorAnswers);
        script.insert("POST /signin/email-password", QJsonArray{Answer(200, Session())});
        script.insert("POST " + kUpload, QJsonArray{Answer(200, QJsonObject{})});
        stub = std::make_unique<DashboardStub>(script);
        QVERIFY(stub->port > 0);
        qputenv("KORVANE_AUTH_BASE_URL", stub->Url("").toUtf8());
        qputenv("KORVANE_GENERATE_DASHBOARD_ASSETS_URL", stub->Url(kGenerate).toUtf8());
        qputenv("KORVANE_UPLOAD_DASHBOARD_RCC_URL", stub->Url(kUpload).toUtf8());
    }

    void SignIn()
    {
        QSignalSpy answered(viewModel.get(), &ViewModel::authResponseChanged);
        viewModel->logUserIn("user@example.com", "pw");
        QVERIFY(answered.wait(10000));
        QCOMPARE(answered.first().first().toString(), QString("USER_AUTENTICATED"));
    }

    void Add(const ProtocolData& data)
    {
        Manager().CreateNewProtocolInstance(data.name, data.type, data);
    }

    QStringList PathsSeen()
    {
        QStringList paths;
        for (const QJsonObject& request : stub->Requests())
            paths << request.value("path").toString();
        return paths;
    }

private slots:
    void initTestCase() { EnvironmentConfig::SetImplicitDotEnvEnabled(false); }

    void init() { StartViewModel("settings.ini"); }

    void cleanup()
    {
        StopViewModel();
        stub.reset();
    }

    void OneRunAtATimeEndsWithTheSignal()
    {
        Start({Page()});
        SignIn();
        Add(Mqtt("plant", "true"));
        QSignalSpy finished(viewModel.get(), &ViewModel::mqttDashboardSaveFinished);
        const QVariantMap started = viewModel->StartGenerateAndUploadMqttDashboard("plant");
        QCOMPARE(started, (QVariantMap{{"ok", true}, {"dashboardSaving", true}}));
        QVERIFY(viewModel->IsMqttDashboardSaveRunning());
        const QVariantMap second = viewModel->StartGenerateAndUploadMqttDashboard("plant");
        QCOMPARE(second, (QVariantMap{{"ok", false},
                                      {"error", "Dashboard save is already running."},
                                      {"dashboardSaving", true}}));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toMap(), (QVariantMap{{"ok", true}}));
        QVERIFY(!viewModel->IsMqttDashboardSaveRunning());
        QCOMPARE(PathsSeen(), (QStringList{"/signin/email-password", kGenerate, kUpload}));
        const QJsonObject upload = stub->Requests().last();
        QCOMPARE(upload.value("headers").toObject().value("authorization").toString(), QString("Bearer access-1"));
        QCOMPARE(upload.value("headers").toObject().value("x-file-name").toString(), QString("u-1.rcc"));
    }

    void AFailedRunClearsTheFlag()
    {
        Start({Answer(500, QJsonObject{}), Page()});
        SignIn();
        Add(Mqtt("plant", true));
        QSignalSpy finished(viewModel.get(), &ViewModel::mqttDashboardSaveFinished);
        QVERIFY(viewModel->StartGenerateAndUploadMqttDashboard("plant").value("ok").toBool());
        QVERIFY(finished.wait(10000));
        const QVariantMap result = finished.first().first().toMap();
        QVERIFY(!result.value("ok").toBool());
        QVERIFY(result.value("error").toString().endsWith(" (HTTP 500)"));
        QVERIFY(!viewModel->IsMqttDashboardSaveRunning());
        // A new run may start at once.
        QVERIFY(viewModel->StartGenerateAndUploadMqttDashboard("plant").value("ok").toBool());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().first().toMap(), (QVariantMap{{"ok", true}}));
    }

    // Saving from the links editor commits the session, then starts the run;
    // while it runs a second save is refused after its own commit, and the
    // state read after the end no longer says it is saving.
    void EditorSaveStartsTheRun()
    {
        Start({Page()});
        SignIn();
        ProtocolData plant = Mqtt("plant", false);
        plant.tags["temp"].customData = {{"Variable", "plant/temp"}};
        plant.tags["temp"].links.insert("History::temp", {"History::temp", "History", "temp", {}});
        Add(plant);
        ProtocolData history;
        history.name = "History";
        history.type = ProtocolType::SqlDatabase;
        history.tags["temp"].name = "temp";
        Add(history);

        QVERIFY(viewModel->tagsLinkOpen("plant").value("ok").toBool());
        viewModel->tagsLinkSetMqttDashboardEnabled("plant", true);
        viewModel->tagsLinkSetDashboardTagHistorySource("temp", "History::temp");
        QSignalSpy finished(viewModel.get(), &ViewModel::mqttDashboardSaveFinished);
        QVariantMap state = viewModel->tagsLinkSaveMqttDashboard();
        QVERIFY2(state.value("ok").toBool(), qPrintable(state.value("error").toString()));
        QVERIFY(state.value("dashboardSaving").toBool());
        QCOMPARE(state.value("dashboardMessage").toString(), QString("Saving dashboard..."));
        QVERIFY(viewModel->tagsLinkState().value("dashboardSaving").toBool());
        const ProtocolData saved = Manager().Instances().value("plant")->GetProperties().result();
        QVERIFY(saved.customData.value("MqttDashboardEnabled").toBool());
        QCOMPARE(saved.tags["temp"].customData.value("DashboardHistoryTag").toString(), QString("temp"));

        viewModel->tagsLinkSetDashboardTagSelected("temp", false);
        viewModel->tagsLinkSetDashboardTagSelected("temp", true);
        state = viewModel->tagsLinkSaveMqttDashboard();
        QCOMPARE(state.value("error").toString(), QString("Dashboard save is already running."));
        QVERIFY(state.value("dashboardSaving").toBool());
        QCOMPARE(state.value("dashboardMessage").toString(), QString());

        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().toMap(), (QVariantMap{{"ok", true}}));
        state = viewModel->tagsLinkState();
        QVERIFY(!state.value("dashboardSaving").toBool());
        QVERIFY(state.value("active").toBool());
        QCOMPARE(PathsSeen(), (QStringList{"/signin/email-password", kGenerate, kUpload}));
    }

    void StartsRefused()
    {
        Start({Page()});
        Add(Mqtt("signed-out", true));
        const QString noSession = "Dashboard generation needs a session held by this application, which is not the "
                                  "case while attached to the Korvane service.";
        QCOMPARE(viewModel->StartGenerateAndUploadMqttDashboard("signed-out").value("error").toString(), noSession);
        SignIn();
        Add(Mqtt("zero", "0"));
        Add(Mqtt("absent", QVariant()));
        const QString notEnabled = "Selected MQTT protocol does not have dashboard generation enabled.";
        const QList<std::pair<QString, QString>> cases{
            {"nobody", "MQTT protocol does not exist."},
            {"Zero", "MQTT protocol does not exist."},
            {"zero", notEnabled},
            {"absent", notEnabled},
        };
        QSignalSpy finished(viewModel.get(), &ViewModel::mqttDashboardSaveFinished);
        for (const auto& [name, error] : cases) {
            const QVariantMap answer = viewModel->StartGenerateAndUploadMqttDashboard(name);
            QCOMPARE(answer, (QVariantMap{{"ok", false}, {"error", error}}));
            QVERIFY(!viewModel->IsMqttDashboardSaveRunning());
        }
        QTest::qWait(200);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(PathsSeen(), QStringList{"/signin/email-password"});
    }
};

QTEST_MAIN(ViewModelDashboardTest)
#include "view_model_dashboard_test.moc"

// The client and the whole pipeline against the stub of the account
// service's functions: what is sent, how answers are read, which addresses
// and redirects are refused, and what a failure leaves in the log.
#include "dashboard_asset_client.h"
#include "dashboard_asset_service.h"
#include "dashboard_stub.h"
#include "environment_config.h"
#include "log_paths.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

const QString kGeneratePath = "/v1/generate_dashboard_assets";
const QString kUploadPath = "/v1/upload_dashboard_rcc";
const QString kToken = "tok-SECRET-1";
const QString kPassword = "broker-PASS-1";
const QString kQrc = R"(<RCC><qresource prefix="/dash"><file>Dashboard.qml</file></qresource></RCC>)";
const QString kQml = "import QtQuick\nText { text: \"live\" }\n";

QJsonObject PageAnswer()
{
    return Answer(200, QJsonObject{{"data", QJsonObject{{"qrc", kQrc}, {"qml", kQml}}}});
}

QJsonObject Merge(QJsonObject a, const QJsonObject& b)
{
    for (auto it = b.begin(); it != b.end(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

ProtocolData Mqtt(bool withTag = true)
{
    ProtocolData data;
    data.name = "plant";
    data.type = ProtocolType::Mqtt;
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", 1883}, {"User", "op"}, {"Pass", kPassword}};
    if (withTag) {
        ProtocolTag tag;
        tag.name = "temp";
        tag.customData = {{"DashboardMode", "Include"}, {"Variable", "line/temp"}};
        data.tags.insert(tag.name, tag);
    }
    return data;
}

// Log files under a root of the test's own, so that failed runs can be read back.
class LogRoot : public testing::Environment {
public:
    void SetUp() override { LogPaths::SetRoot(dir.path()); }
    QString Everything() const
    {
        QString text;
        QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
    QTemporaryDir dir;
};
LogRoot* logRoot = static_cast<LogRoot*>(testing::AddGlobalTestEnvironment(new LogRoot));

class DashboardAssetClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() { EnvironmentConfig::SetImplicitDotEnvEnabled(false); }
    void TearDown() override
    {
        qunsetenv("KORVANE_GENERATE_DASHBOARD_ASSETS_URL");
        qunsetenv("KORVANE_UPLOAD_DASHBOARD_RCC_URL");
    }
    void PointAt(const DashboardStub& stub)
    {
        qputenv("KORVANE_GENERATE_DASHBOARD_ASSETS_URL", stub.Url(kGeneratePath).toUtf8());
        qputenv("KORVANE_UPLOAD_DASHBOARD_RCC_URL", stub.Url(kUploadPath).toUtf8());
    }
};

}  // namespace

TEST_F(DashboardAssetClientTest, HeadersAndCompactBodiesExactly)
{
    DashboardStub stub(Merge(Route(kGeneratePath, {PageAnswer()}), Route(kUploadPath, {Answer(200, QJsonObject{})})));
    ASSERT_GT(stub.port, 0);
    PointAt(stub);
    const DashboardAssetClient client;
    const QJsonDocument dashboard(QJsonObject{{"title", "Übersicht"}, {"cards", QJsonArray{1, 2}}});
    DashboardAssetResponse response;
    QString error;
    ASSERT_TRUE(client.GenerateDashboardAssets(dashboard, kToken, "user@example.com", response, error))
        << error.toStdString();
    EXPECT_EQ(response.qrcContent, kQrc);
    EXPECT_EQ(response.qmlContent, kQml);

    QByteArray rcc;
    for (int i = 0; i < 256; ++i)
        rcc.append(static_cast<char>(i));
    ASSERT_TRUE(client.UploadDashboardRcc(rcc, "user@example.com.rcc", kToken, "user@example.com", error))
        << error.toStdString();

    const QList<QJsonObject> requests = stub.Requests();
    ASSERT_EQ(requests.size(), 2);
    for (const QJsonObject& request : requests) {
        const QJsonObject headers = request.value("headers").toObject();
        EXPECT_EQ(headers.value("authorization").toString(), "Bearer " + kToken);
        EXPECT_EQ(headers.value("x-hasura-user-id").toString(), "user@example.com");
        EXPECT_EQ(headers.value("content-type").toString(), "application/json");
    }
    EXPECT_EQ(requests[0].value("path").toString(), kGeneratePath);
    EXPECT_EQ(requests[0].value("body").toString().toStdString(), R"({"cards":[1,2],"title":"Übersicht"})");
    EXPECT_FALSE(requests[0].value("headers").toObject().contains("x-file-name"));
    EXPECT_EQ(requests[1].value("path").toString(), kUploadPath);
    EXPECT_EQ(requests[1].value("headers").toObject().value("x-file-name").toString(), "user@example.com.rcc");
    const QString body = requests[1].value("body").toString();
    EXPECT_EQ(body.toStdString(), QStringLiteral(R"({"file_name":"user@example.com.rcc","payload_base64":"%1"})")
                                      .arg(QString::fromLatin1(rcc.toBase64()))
                                      .toStdString());
    const QJsonObject upload = QJsonDocument::fromJson(body.toUtf8()).object();
    EXPECT_EQ(QByteArray::fromBase64(upload.value("payload_base64").toString().toLatin1()), rcc);
}

TEST_F(DashboardAssetClientTest, GeneratorAnswersRead)
{
    struct Case {
        const char* name;
        QByteArray body;
        QString error;  // empty: accepted
        DashboardAssetResponse expected;
    };
    const QString missing = "Dashboard asset generator did not return QRC and QML content.";
    const QString invalid = "Dashboard asset generator returned invalid JSON.";
    const QList<Case> cases{
        {"data with qrc and qml only", R"({"data":{"qrc":"Q","qml":"M"}})", "", {"", "", "Q", "M"}},
        {"top level, empty data", R"({"data":{},"qrcContent":"Q","qml_file_content":"M","qrcFile":"a.qrc"})", "",
         {"a.qrc", "", "Q", "M"}},
        {"top level, data not an object", R"({"data":"x","qrcFileContent":"Q","qmlContent":"M","qmlFile":"B.qml"})",
         "", {"", "B.qml", "Q", "M"}},
        {"a non-empty data object is the only source", R"({"data":{"other":1},"qrc":"Q","qml":"M"})", missing, {}},
        {"a number counts as absent", R"({"qrcContent":5,"qrc":"Q","qmlContent":"","qml":"M"})", "",
         {"", "", "Q", "M"}},
        {"first non-empty key wins",
         R"({"qrcContent":"Q1","qrc":"Q2","qmlContent":"M","qrcFileName":"","qrc_file_name":"n.qrc"})", "",
         {"n.qrc", "", "Q1", "M"}},
        {"no QML", R"({"qrc":"Q"})", missing, {}},
        {"an array", "[]", invalid, {}},
        {"not JSON", "<html>busy</html>", invalid, {}},
        {"empty", "", invalid, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DashboardAssetResponse response;
        QString error;
        EXPECT_EQ(DashboardAssetClient::ParseGeneratedAssetsResponse(c.body, response, error), c.error.isEmpty());
        EXPECT_EQ(error, c.error);
        if (c.error.isEmpty()) {
            EXPECT_EQ(response.qrcFileName, c.expected.qrcFileName);
            EXPECT_EQ(response.qmlFileName, c.expected.qmlFileName);
            EXPECT_EQ(response.qrcContent, c.expected.qrcContent);
            EXPECT_EQ(response.qmlContent, c.expected.qmlContent);
        }
    }
}

TEST_F(DashboardAssetClientTest, FailingGenerators)
{
    struct Case {
        const char* name;
        QJsonObject answer;
        QString error;
        bool errorIsSuffix = false;
    };
    const qint64 cap = DashboardAssetClient::kMaxAnswerBytes;
    const QList<Case> cases{
        {"HTTP 500", Answer(500, QJsonObject{{"error", "boom"}}), " (HTTP 500)", true},
        {"silence", QJsonObject{{"silence", true}}, "Dashboard request timed out."},
        {"one byte over the cap", QJsonObject{{"oversize", cap + 1}},
         "Dashboard asset generator returned too much data."},
        {"far over the cap", QJsonObject{{"oversize", 64 * cap}}, "Dashboard asset generator returned too much data."},
        // Exactly the cap is read, and is no JSON.
        {"at the cap", QJsonObject{{"oversize", cap}}, "Dashboard asset generator returned invalid JSON."},
        {"not JSON", QJsonObject{{"status", 200}, {"text", "<html>"}}, "Dashboard asset generator returned invalid JSON."},
    };
    const DashboardAssetClient client(1500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DashboardStub stub(Route(kGeneratePath, {c.answer}));
        PointAt(stub);
        DashboardAssetResponse response;
        QString error;
        QElapsedTimer took;
        took.start();
        EXPECT_FALSE(client.GenerateDashboardAssets(QJsonDocument(QJsonObject{}), kToken, "u", response, error));
        EXPECT_LT(took.elapsed(), 5000);
        if (c.errorIsSuffix)
            EXPECT_TRUE(error.endsWith(c.error) && error.size() > c.error.size()) << error.toStdString();
        else
            EXPECT_EQ(error, c.error);
    }
}

TEST_F(DashboardAssetClientTest, RedirectsStayWithinTheOrigin)
{
    DashboardStub elsewhere({});
    DashboardStub stub(Merge(Route(kGeneratePath, {QJsonObject{{"redirect", "/v1/moved"}},
                                                   QJsonObject{{"redirect", elsewhere.Url("/v1/stolen")}}}),
                             Route("/v1/moved", {PageAnswer()})));
    PointAt(stub);
    const DashboardAssetClient client;
    DashboardAssetResponse response;
    QString error;
    EXPECT_TRUE(client.GenerateDashboardAssets(QJsonDocument(QJsonObject{}), kToken, "u", response, error))
        << error.toStdString();
    EXPECT_EQ(response.qmlContent, kQml);
    const QList<QJsonObject> requests = stub.Requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].value("path").toString(), "/v1/moved");

    // Another port is another origin: the token is not taken there.
    EXPECT_FALSE(client.GenerateDashboardAssets(QJsonDocument(QJsonObject{}), kToken, "u", response, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(elsewhere.Requests().isEmpty());
    EXPECT_EQ(error.toStdString(), "Dashboard service redirected elsewhere: " + elsewhere.Url("/v1/stolen").toStdString());
}

TEST_F(DashboardAssetClientTest, AddressesThatAreNotHttpsAreRefusedBeforeSending)
{
    DashboardStub stub(Route(kGeneratePath, {PageAnswer()}));
    const QString port = QString::number(stub.port);
    const QList<std::pair<QString, QString>> refused{
        {"http://localhost:" + port + kGeneratePath, "http://localhost:" + port + kGeneratePath},
        {"http://10.1.2.3" + kGeneratePath, "http://10.1.2.3" + kGeneratePath},
        {"ftp://127.0.0.1:" + port + "/x", "ftp://127.0.0.1:" + port + "/x"},
        {"http://me:pw@example.com/x?token=1", "http://example.com/x"},
        {"127.0.0.1:" + port, "127.0.0.1:" + port},
    };
    const DashboardAssetClient client;
    for (const auto& [address, shown] : refused) {
        qputenv("KORVANE_GENERATE_DASHBOARD_ASSETS_URL", address.toUtf8());
        qputenv("KORVANE_UPLOAD_DASHBOARD_RCC_URL", address.toUtf8());
        DashboardAssetResponse response;
        QString error;
        EXPECT_FALSE(client.GenerateDashboardAssets(QJsonDocument(QJsonObject{}), kToken, "u", response, error));
        EXPECT_EQ(error.toStdString(), "Dashboard service address is not https: " + shown.toStdString());
        EXPECT_FALSE(client.UploadDashboardRcc("x", "u.rcc", kToken, "u", error));
        EXPECT_EQ(error.toStdString(), "Dashboard service address is not https: " + shown.toStdString());
    }
    EXPECT_TRUE(stub.Requests().isEmpty());
}

TEST_F(DashboardAssetClientTest, BlankVariablesFallBackToTheBuiltInHost)
{
    DashboardStub stub(Route(kGeneratePath, {PageAnswer()}));
    qputenv("KORVANE_GENERATE_DASHBOARD_ASSETS_URL", "   ");
    qputenv("KORVANE_UPLOAD_DASHBOARD_RCC_URL", "");
    const DashboardAssetClient client(5000);
    DashboardAssetResponse response;
    QString error;
    EXPECT_FALSE(client.GenerateDashboardAssets(QJsonDocument(QJsonObject{}), kToken, "u", response, error));
    EXPECT_TRUE(error.contains("functions.korvane.invalid")) << error.toStdString();
    EXPECT_FALSE(client.UploadDashboardRcc("x", "u.rcc", kToken, "u", error));
    EXPECT_TRUE(error.contains("functions.korvane.invalid")) << error.toStdString();
    EXPECT_TRUE(stub.Requests().isEmpty());
}

TEST_F(DashboardAssetClientTest, WholeRunUploadsTheCompiledPageUnderTheUserId)
{
    DashboardStub stub(Merge(Route(kGeneratePath, {PageAnswer()}), Route(kUploadPath, {Answer(200, QJsonObject{})})));
    PointAt(stub);
    // Characters the compiler's own file name replaces stay in the upload's.
    const QString user = "user@example.com/../x";
    QString error;
    ASSERT_TRUE(DashboardAssetService().GenerateCompileAndUpload(Mqtt(), kToken, user, error)) << error.toStdString();
    const QList<QJsonObject> requests = stub.Requests();
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject description = QJsonDocument::fromJson(requests[0].value("body").toString().toUtf8()).object();
    EXPECT_EQ(description.value("cards").toArray().size(), 1);
    EXPECT_EQ(requests[1].value("headers").toObject().value("x-file-name").toString(), user + ".rcc");
    const QJsonObject upload = QJsonDocument::fromJson(requests[1].value("body").toString().toUtf8()).object();
    EXPECT_EQ(upload.value("file_name").toString(), user + ".rcc");

    QTemporaryDir dir;
    QFile rcc(dir.filePath("uploaded.rcc"));
    ASSERT_TRUE(rcc.open(QIODevice::WriteOnly));
    rcc.write(QByteArray::fromBase64(upload.value("payload_base64").toString().toLatin1()));
    rcc.close();
    ASSERT_TRUE(QResource::registerResource(rcc.fileName()));
    QFile page(":/dash/Dashboard.qml");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(page.readAll(), kQml.toUtf8());
    page.close();
    QResource::unregisterResource(rcc.fileName());
}

TEST_F(DashboardAssetClientTest, RequestsRefusedInOrder)
{
    ProtocolData opcua = Mqtt();
    opcua.type = ProtocolType::OpcUaClient;
    const QList<std::tuple<ProtocolData, QString, QString, QString>> cases{
        {opcua, "", "", "Dashboard generation is only available for MQTT protocols."},
        {Mqtt(), "", "u", "A signed-in user is required to upload dashboards."},
        {Mqtt(), "t", "", "A signed-in user is required to upload dashboards."},
        {Mqtt(false), "t", "u", "At least one MQTT tag is required to generate a dashboard."},
    };
    for (const auto& [data, token, user, expected] : cases) {
        QString error;
        EXPECT_FALSE(DashboardAssetService().ValidateRequest(data, token, user, error));
        EXPECT_EQ(error, expected);
    }
}

TEST_F(DashboardAssetClientTest, FailedStagesAreLoggedByNameWithoutSecrets)
{
    const QJsonObject hostile = Answer(200, QJsonObject{{"qrc", "<RCC><qresource><file>../x.qml</file></qresource></RCC>"},
                                                        {"qml", kQml}});
    DashboardStub stub(Merge(Route(kGeneratePath, {Answer(500, QJsonObject{}), hostile, PageAnswer()}),
                             Route(kUploadPath, {Answer(500, QJsonObject{})})));
    PointAt(stub);
    const DashboardAssetService service;
    QString error;
    EXPECT_FALSE(service.GenerateCompileAndUpload(Mqtt(false), kToken, "u", error));  // validate
    EXPECT_FALSE(service.GenerateCompileAndUpload(Mqtt(), kToken, "u", error));       // generate
    EXPECT_FALSE(service.GenerateCompileAndUpload(Mqtt(), kToken, "u", error));       // compile
    EXPECT_FALSE(service.GenerateCompileAndUpload(Mqtt(), kToken, "u", error));       // upload
    EXPECT_EQ(stub.Requests().size(), 4);

    const QStringList stages{"validate request", "generate dashboard assets", "compile dashboard assets",
                             "upload dashboard rcc"};
    QString logged;
    QElapsedTimer waited;
    waited.start();
    // The log writer flushes every two seconds.
    while (waited.elapsed() < 8000) {
        logged = logRoot->Everything();
        if (std::all_of(stages.begin(), stages.end(), [&](const QString& s) { return logged.contains(s); }))
            break;
        QThread::msleep(100);
    }
    for (const QString& stage : stages) {
        const QString line = logged.split('\n').filter(stage).value(0);
        EXPECT_TRUE(line.contains("Dashboard generation failed.")) << stage.toStdString() << ": " << line.toStdString();
    }
    EXPECT_FALSE(logged.contains(kToken));
    EXPECT_FALSE(logged.contains(kPassword));
}

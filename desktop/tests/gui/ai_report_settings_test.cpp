// The AI report settings of an SQL protocol as the report wizard reads,
// saves and deletes them through the view model: in process against a fake
// device, and attached to the real korvane_service holding a real SQL
// protocol that `korvane --service apply` gave it; and both ways against a
// real PostgreSQL server that hangs.
#include "fake_protocol.h"
#include "korvane_processes.h"
#include "protocol_manager.h"
#include "models/protocol_model.h"
#include "remote_runtime.h"
#include "sql_test_server.h"
#include "tags_links_fixture.h"
#include "window/view_model.h"
#include "view_model_saves.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace KorvaneProcesses;

namespace {

QVariantMap Json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object().toVariantMap();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The members of expected, compared as JSON with the same members of actual.
QString Mismatch(const QVariantMap& actual, const QVariantMap& expected)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QJsonValue got = QJsonValue::fromVariant(actual.value(it.key()));
        if (got != QJsonValue::fromVariant(it.value()))
            return QStringLiteral("%1: %2").arg(it.key(), QString::fromUtf8(QJsonDocument(QJsonArray{got}).toJson(QJsonDocument::Compact)));
    }
    return {};
}

const QVariantMap kSavable{{"reportName", "daily"}, {"frequency", "Daily"}, {"customDays", 1}, {"pastDataDays", 30},
                           {"email", "sender@example.com"}, {"password", "pw-1"}, {"smtpHost", "smtp.example.com"},
                           {"smtpPort", 587}, {"recipientEmails", "a@example.com"}};

QVariantMap With(QVariantMap base, const QVariantMap& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

}  // namespace

class AiReportSettingsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<Service> service;
    std::unique_ptr<ProtocolModel> model;
    std::unique_ptr<ViewModel> viewModel;
    bool attached = false;

    ProtocolManager& Manager() { return *viewModel->Runtime().Protocols(); }
    QString Root() const { return dir.filePath("root"); }

    // The protocol "hist" with tags a and b and these settings.
    void Given(const QVariantMap& settings, const QStringList& tags = {"a", "b"})
    {
        if (!attached) {
            const ProtocolData data = Fake("hist", tags, settings);
            Manager().CreateNewProtocolInstance(data.name, data.type, data);
            return;
        }
        QJsonArray tagList;
        for (const QString& tag : tags)
            tagList.append(QJsonObject{{"Name", tag}});
        // The service takes only what the connection form would: the
        // settings it asks for come first, the case's own over them.
        QVariantMap filled{{"Ip", "127.0.0.1"}, {"Port", 9}, {"Database", "history"},
                           {"AiApiUrl", "http://127.0.0.1:9/"}, {"AiApiKey", "model-key"}};
        filled.insert(settings);
        const QJsonObject protocol{{"Type", "SQL Database"},
                                   {"CustomData", QJsonObject::fromVariantMap(filled)},
                                   {"Tags", tagList}};
        // Many cases hold settings no client may send (a configuration out
        // of range, say), which only a stored file brings: the service is
        // started again on a file that holds them.
        viewModel.reset();
        model.reset();
        service.reset();
        QFile file(Root() + "/config/configuration.json");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"revision", 1}, {"savedAt", ""},
                                             {"protocols", QJsonObject{{"hist", protocol}}}})
                       .toJson());
        file.close();
        Attach();
        QTRY_VERIFY(Manager().NameExists("hist"));
    }

    // A view model in this process, or attached to a service started on Root().
    void Attach()
    {
        model = std::make_unique<ProtocolModel>();
        std::unique_ptr<runtime::RuntimeFacade> runtime;
        if (attached) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("HOME", dir.path());
            service = std::make_unique<Service>(Root(), environment);
            QVERIFY(service->Start());
            auto remote = std::make_unique<ipc::RemoteRuntime>();
            QString error;
            QVERIFY2(remote->Attach(service->Endpoint(), &error, 10000), qPrintable(error));
            runtime = std::move(remote);
        }
        viewModel = std::make_unique<ViewModel>(model.get(), nullptr, std::move(runtime));
        // The service's SQL protocol finds no database: its failures must not
        // hold the tests in a message box.
        viewModel->visibilityChanged(QWindow::Hidden);
    }

    // The SQL protocol "hist" with a tag a and these settings, connecting.
    void GivenSql(const QVariantMap& settings)
    {
        if (attached) {
            Given(settings, {"a"});  // a loaded configuration is connected
            return;
        }
        ProtocolData data;
        data.name = "hist";
        data.type = ProtocolType::SqlDatabase;
        data.customData = settings;
        ProtocolTag tag;
        tag.name = "a";
        data.AddNewTag(tag);
        Manager().CreateNewProtocolInstance(data.name, data.type, data);
        Manager().Instances().value("hist")->Connect();
    }

    ProtocolStatus Status() { return Manager().Instances().value("hist")->GetProperties().result().connected; }

    QVariantMap Custom() { return Manager().Instances().value("hist")->GetProperties().result().customData; }

    QJsonObject SavedProtocol()
    {
        return QJsonDocument::fromJson(ReadAll(Root() + "/config/configuration.json"))
            .object()
            .value("protocols")
            .toObject()
            .value("hist")
            .toObject();
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<bool>("attachedToService");
        QTest::newRow("in process") << false;
        QTest::newRow("attached") << true;
    }

    void init()
    {
        QFETCH_GLOBAL(bool, attachedToService);
        attached = attachedToService;
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        if (attached) {
            QDir(Root()).removeRecursively();
            QVERIFY(QDir().mkpath(Root() + "/config"));
        }
        Attach();
    }

    void cleanup()
    {
        viewModel.reset();
        model.reset();
        service.reset();
    }

    void Reading_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("no name") << QVariantMap() << "  "
                                 << Json(R"({"ok": false, "error": "Protocol name is required."})");
        QTest::newRow("other case") << QVariantMap() << "Hist"
                                    << Json(R"({"ok": false, "error": "Protocol does not exist."})");
        QTest::newRow("no configurations, language synonym, fallback tag")
            << Json(R"({"AiReportLanguage": " pt-BR ", "AiReportTags": ["a"]})") << " hist "
            << Json(R"({"ok": true, "reportConfigs": [], "activeReportName": "", "reportName": "",
                        "frequency": "Daily", "customDays": 1, "pastDataDays": 30, "reportLanguage": "Portuguese",
                        "smtpPort": 587, "smtp": "",
                        "tagRows": [{"tag": "a", "enabled": true, "observation": ""},
                                    {"tag": "b", "enabled": false, "observation": ""}]})");
        QTest::newRow("first of equal names, missing active, bounds, shared account")
            << Json(R"({"AiReportConfigs": [
                          {"reportName": "x", "pastDataDays": 400, "customDays": 0, "frequency": "hourly",
                           "email": "own@example.com", "smtpHost": "own", "reportLanguage": "ES"},
                          {"reportName": "x ", "pastDataDays": 5}, 7],
                        "AiReportActiveName": "gone", "AiReportEmail": "s@example.com",
                        "AiReportEmailSmtpHost": " mail ", "AiReportEmailSmtpPort": 70000})")
            << "hist"
            << Json(R"({"ok": true, "activeReportName": "x", "reportName": "x", "frequency": "Daily",
                        "customDays": 1, "pastDataDays": 365, "reportLanguage": "Spanish", "email": "s@example.com",
                        "smtpHost": "mail", "smtpPort": 587, "smtp": "mail:587",
                        "reportConfigs": [{"reportName": "x", "reportItems": [], "frequency": "Daily",
                          "customDays": 1, "pastDataDays": 365, "email": "s@example.com", "recipientEmails": "",
                          "password": "", "isolationForestEnabled": false, "smtpHost": "mail", "smtpPort": 587,
                          "promptExtra": "", "emailMessageExtra": "", "reportLanguage": "Spanish"}]})");
        QTest::newRow("items: missing enabled, unknown tag, labels from the flat items")
            << Json(R"({"AiReportItems": [{"tag": "a", "displayName": ""}, {"tag": "a", "displayName": " Level ",
                                           "unit": "m"}],
                        "AiReportConfigs": [{"reportName": "r", "reportItems": [{"tag": " a "}, {"tag": "gone"},
                                             {"tag": "b", "enabled": false, "unit": " bar "}]}],
                        "AiReportEmailSmtpPort": 0, "AiReportEmailSmtpHost": "h"})")
            << "hist"
            << Json(R"({"ok": true, "smtp": "h:587", "tagRows": [
                          {"tag": "a", "enabled": true, "observation": "", "displayName": "Level", "unit": "m"},
                          {"tag": "b", "enabled": false, "observation": "", "unit": "bar"}]})");
        QTest::newRow("items: as stored, one with a label to add")
            << Json(R"({"AiReportItems": [{"tag": "a", "unit": "m"}],
                        "AiReportConfigs": [{"reportName": "r", "reportItems": [
                            {"tag": "a", "enabled": true, "observation": ""},
                            {"tag": "b", "enabled": false, "observation": "x"}]}]})")
            << "hist"
            << Json(R"({"ok": true, "tagRows": [
                          {"tag": "a", "enabled": true, "observation": "", "unit": "m"},
                          {"tag": "b", "enabled": false, "observation": "x"}]})");
        QTest::newRow("items: odd types and extra keys")
            << Json(R"({"AiReportConfigs": [{"reportName": "r", "reportItems": [
                            {"tag": "a", "enabled": "yes", "observation": 3, "extra": 1},
                            {"tag": "b", "enabled": 0}]}]})")
            << "hist"
            << Json(R"({"ok": true, "tagRows": [
                          {"tag": "a", "enabled": true, "observation": "3"},
                          {"tag": "b", "enabled": false, "observation": ""}]})");
    }

    void Reading()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, name);
        QFETCH(QVariantMap, expected);
        Given(settings);
        const QVariantMap answer = viewModel->getProtocolReportConfig(name);
        QVERIFY2(Mismatch(answer, expected).isEmpty(), qPrintable(Mismatch(answer, expected)));
        QCOMPARE(answer.contains("error"), !expected.value("ok").toBool());
        // The stored active name is not touched by reading.
        QCOMPARE(Custom().value("AiReportActiveName").toString(), settings.value("AiReportActiveName").toString());
    }

    void EnabledReadsTheSwitchOnly()
    {
        Given(Json(R"({"AiReportsEnabled": true})"));
        QVERIFY(viewModel->isProtocolAiReportEnabled(" hist "));
        QVERIFY(!viewModel->isProtocolAiReportEnabled("HIST"));
        QVERIFY(!viewModel->isProtocolAiReportEnabled(""));
    }

    void RefusalsSaveNothing_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("error");
        const QString longText(8001, 'x');
        QTest::newRow("no protocol name") << " " << QVariantMap() << "Protocol name is required.";
        QTest::newRow("unknown protocol") << "other" << QVariantMap() << "Protocol does not exist.";
        QTest::newRow("no report name") << "hist" << QVariantMap{{"reportName", "  "}} << "Report name is required.";
        QTest::newRow("long report name") << "hist" << QVariantMap{{"reportName", QString(101, 'n')}}
                                          << "Report name must be at most 100 characters.";
        QTest::newRow("frequency") << "hist" << QVariantMap{{"frequency", "hourly"}} << "Invalid report frequency.";
        QTest::newRow("custom days") << "hist" << QVariantMap{{"frequency", "custom"}, {"customDays", 0}}
                                     << "Custom frequency must be a positive number of days.";
        QTest::newRow("past days 0") << "hist" << QVariantMap{{"pastDataDays", 0}}
                                     << "Past data days must be between 1 and 365.";
        QTest::newRow("past days 366") << "hist" << QVariantMap{{"pastDataDays", 366}}
                                       << "Past data days must be between 1 and 365.";
        // Numbers as the service takes them from any client: a text of
        // digits is no number, a port out of range is refused, not replaced.
        QTest::newRow("past days as text") << "hist" << QVariantMap{{"pastDataDays", "7"}}
                                           << "Past data days must be between 1 and 365.";
        QTest::newRow("past days 2.5") << "hist" << QVariantMap{{"pastDataDays", 2.5}}
                                       << "Past data days must be between 1 and 365.";
        QTest::newRow("custom days as text") << "hist" << QVariantMap{{"frequency", "Custom"}, {"customDays", "3"}}
                                             << "Custom frequency must be a positive number of days.";
        QTest::newRow("daily days as text") << "hist" << QVariantMap{{"customDays", "3"}}
                                            << "Custom days must be a whole number.";
        QTest::newRow("port 0") << "hist" << QVariantMap{{"smtpPort", 0}} << "SMTP port must be between 1 and 65535.";
        QTest::newRow("port 65536") << "hist" << QVariantMap{{"smtpPort", 65536}}
                                    << "SMTP port must be between 1 and 65535.";
        QTest::newRow("port as text") << "hist" << QVariantMap{{"smtpPort", "25"}}
                                      << "SMTP port must be between 1 and 65535.";
        QTest::newRow("port 70000 in smtp") << "hist" << QVariantMap{{"smtpHost", ""}, {"smtp", "relay:70000"}}
                                            << "SMTP port must be between 1 and 65535.";
        QTest::newRow("sender line break") << "hist" << QVariantMap{{"email", "s@example.com\r\nRCPT TO:<x@y>"}}
                                           << "Sender email must not contain line breaks.";
        QTest::newRow("sender two addresses") << "hist" << QVariantMap{{"email", "s@example.com t@example.com"}}
                                              << "Sender email must be one e-mail address.";
        QTest::newRow("host line break") << "hist" << QVariantMap{{"smtpHost", "mail\nQUIT"}}
                                         << "SMTP host must not contain line breaks.";
        QTest::newRow("host line break in smtp") << "hist" << QVariantMap{{"smtpHost", ""}, {"smtp", "ma\nil:25"}}
                                                 << "SMTP host must not contain line breaks.";
        QTest::newRow("recipient with a blank") << "hist" << QVariantMap{{"recipientEmails", "a@x.com; b @y.com"}}
                                                << "Recipient 'b @y.com' must be one e-mail address.";
        QTest::newRow("recipient with two @") << "hist" << QVariantMap{{"recipientEmails", "a@x.com,b@y.com"}}
                                              << "Recipient 'a@x.com,b@y.com' must be one e-mail address.";
        QStringList many;
        for (int i = 0; i < 51; ++i)
            many << QStringLiteral("r%1@example.com").arg(i);
        QTest::newRow("51 recipients") << "hist" << QVariantMap{{"recipientEmails", many.join(";")}}
                                       << "At most 50 recipients are allowed.";
        QTest::newRow("long prompt") << "hist" << QVariantMap{{"promptExtra", longText}}
                                     << "Extra prompt text must be at most 8000 characters.";
        QTest::newRow("long e-mail text") << "hist" << QVariantMap{{"emailMessageExtra", longText}}
                                          << "Extra email message text must be at most 8000 characters.";
    }

    void RefusalsSaveNothing()
    {
        QFETCH(QString, protocol);
        QFETCH(QVariantMap, changes);
        QFETCH(QString, error);
        Given({});
        const QVariantMap before = Custom();
        const QVariantMap answer = SaveReportSettings(*viewModel, protocol, With(kSavable, changes));
        QCOMPARE(answer, (QVariantMap{{"ok", false}, {"error", error}}));
        QCOMPARE(Custom(), before);
    }

    void SavingWritesTheFlatKeys_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("lower-case frequency, daily with 0 days")
            << QVariantMap{{"frequency", "weekly"}, {"customDays", 0}}
            << Json(R"({"AiReportFrequency": "Weekly", "AiReportCustomDays": 0, "AiReportCustomSeconds": 86400})");
        QTest::newRow("custom days") << QVariantMap{{"frequency", "Custom"}, {"customDays", 3}, {"pastDataDays", 365}}
                                     << Json(R"({"AiReportFrequency": "Custom", "AiReportCustomDays": 3,
                                                 "AiReportCustomSeconds": 259200, "AiReportPastDataDays": 365})");
        QTest::newRow("host and port from smtp")
            << QVariantMap{{"smtpHost", " "}, {"smtp", " relay.example.com : 465 "}}
            << Json(R"({"AiReportEmailSmtpHost": "relay.example.com", "AiReportEmailSmtpPort": 465,
                        "AiReportEmailSmtp": "relay.example.com:465"})");
        QTest::newRow("smtp without a port keeps the port")
            << QVariantMap{{"smtpHost", ""}, {"smtp", "relay.example.com"}, {"smtpPort", 2525}}
            << Json(R"({"AiReportEmailSmtpHost": "relay.example.com", "AiReportEmailSmtpPort": 2525})");
        QTest::newRow("port ends") << QVariantMap{{"smtpPort", 65535}, {"pastDataDays", 1}}
                                   << Json(R"({"AiReportEmailSmtpPort": 65535, "AiReportPastDataDays": 1})");
        QTest::newRow("line breaks separate recipients")
            << QVariantMap{{"recipientEmails", " a@example.com\r\nb@example.com\n;c@example.com; "}}
            << Json(R"({"AiReportRecipientEmails": "a@example.com; b@example.com; c@example.com"})");
        QTest::newRow("items: missing enabled, offered tag, unknown tag, language")
            << QVariantMap{{"reportItems", QVariantList{QVariantMap{{"tag", "a"}},
                                                        QVariantMap{{"tag", " new "}, {"enabled", true}},
                                                        QVariantMap{{"tag", "gone"}, {"enabled", true}},
                                                        QVariantMap{{"tag", "b"}, {"enabled", true}}}},
                           {"availableTags", QVariantList{"new"}}, {"reportLanguage", "español"}}
            << Json(R"({"AiReportTags": ["new", "b"], "AiReportLanguage": "Spanish",
                        "AiReportItems": [{"tag": "a", "enabled": false, "observation": ""},
                                          {"tag": "new", "enabled": true, "observation": ""},
                                          {"tag": "b", "enabled": true, "observation": ""}]})");
    }

    void SavingWritesTheFlatKeys()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QVariantMap, expected);
        Given({});
        QCOMPARE(SaveReportSettings(*viewModel, " hist ", With(kSavable, changes)), (QVariantMap{{"ok", true}}));
        QTRY_VERIFY2(Mismatch(Custom(), expected).isEmpty(), qPrintable(Mismatch(Custom(), expected)));
        QCOMPARE(Custom().value("AiReportActiveName").toString(), QString("daily"));
    }

    // The password is a secret field only under its flat key: copies inside
    // the configurations, old ones included, would be stored in clear.
    void ThePasswordLivesOnlyInTheSecretField()
    {
        Given(Json(R"({"AiReportConfigs": [{"reportName": "old", "password": "old-copy", "email": "o@example.com"}],
                        "AiReportEmailPassword": "old-copy"})"));
        QCOMPARE(SaveReportSettings(*viewModel, "hist", With(kSavable, {{"password", "pw-1"}})),
                 (QVariantMap{{"ok", true}}));
        QTRY_COMPARE(Custom().value("AiReportActiveName").toString(), QString("daily"));
        const QVariantList configs = Custom().value("AiReportConfigs").toList();
        QCOMPARE(configs.size(), 2);
        for (const QVariant& config : configs) {
            QVERIFY(!config.toMap().contains("password"));
            QCOMPARE(config.toMap().value("email").toString(), QString("sender@example.com"));
        }
        // Readers show the shared password, as the service lets them see it.
        const QString shown = attached ? QString("********") : QString("pw-1");
        QTRY_COMPARE(viewModel->getProtocolReportConfig("hist").value("password").toString(), shown);
        const QVariantMap answer = viewModel->getProtocolReportConfig("hist");
        QCOMPARE(answer.value("password").toString(), shown);
        for (const QVariant& config : answer.value("reportConfigs").toList())
            QCOMPARE(config.toMap().value("password").toString(), shown);
        if (!attached)
            return;
        // The mask sent back unchanged keeps the stored secret; the service's
        // files hold it nowhere in clear.
        QCOMPARE(SaveReportSettings(*viewModel, "hist", With(kSavable, {{"password", "********"},
                                                                             {"reportName", "weekly"}})),
                 (QVariantMap{{"ok", true}}));
        const QJsonObject saved = SavedProtocol().value("CustomData").toObject();
        QVERIFY(saved.value("AiReportEmailPassword").toObject().contains("secretRef"));
        QVERIFY(!QJsonDocument(saved.value("AiReportConfigs").toArray()).toJson().contains("password"));
        QDirIterator files(Root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QVERIFY2(!ReadAll(path).contains("pw-1"), qPrintable(path));
            QVERIFY2(!ReadAll(path).contains("old-copy"), qPrintable(path));
        }
        Outcome config = RunKorvane({"--service", "config", "--service-endpoint", service->Endpoint()});
        QVERIFY(!config.out.contains("pw-1"));
    }

    void ANewNameIsAppendedAndTheOldKept()
    {
        Given(Json(R"({"AiReportConfigs": [{"reportName": "daily", "smtpHost": "old"}]})"));
        QCOMPARE(SaveReportSettings(*viewModel, "hist", With(kSavable, {{"reportName", "renamed"}})),
                 (QVariantMap{{"ok", true}}));
        QTRY_COMPARE(Custom().value("AiReportActiveName").toString(), QString("renamed"));
        const QVariantList configs = Custom().value("AiReportConfigs").toList();
        QCOMPARE(configs.size(), 2);
        QCOMPARE(configs.at(0).toMap().value("reportName").toString(), QString("daily"));
        QCOMPARE(configs.at(0).toMap().value("smtpHost").toString(), QString("smtp.example.com"));
        QCOMPARE(configs.at(1).toMap().value("reportName").toString(), QString("renamed"));
    }

    void DeletingActivatesTheNext_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QVariantMap>("answer");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("the active one") << "one" << " one "
                                        << Json(R"({"ok": true, "activeReportName": "two"})")
                                        << Json(R"({"AiReportFrequency": "Weekly", "AiReportCustomDays": 1,
                                                    "AiReportPastDataDays": 365, "AiReportTags": ["b"],
                                                    "AiReportRecipientEmails": "t@example.com",
                                                    "AiReportEmail": "kept@example.com"})");
        QTest::newRow("another one") << "one" << "two" << Json(R"({"ok": true, "activeReportName": "one"})")
                                     << Json(R"({"AiReportFrequency": "Custom", "AiReportCustomDays": 2,
                                                 "AiReportCustomSeconds": 172800, "AiReportTags": ["a"]})");
        QTest::newRow("other case") << "one" << "ONE"
                                    << Json(R"({"ok": false, "error": "Report configuration was not found."})")
                                    << Json(R"({"AiReportFrequency": "Daily"})");
        QTest::newRow("no name") << "one" << " "
                                 << Json(R"({"ok": false, "error": "Report name is required."})") << QVariantMap();
    }

    void DeletingActivatesTheNext()
    {
        QFETCH(QString, active);
        QFETCH(QString, deleted);
        QFETCH(QVariantMap, answer);
        QFETCH(QVariantMap, expected);
        QVariantMap settings = Json(R"({"AiReportConfigs": [
              {"reportName": "one", "frequency": "custom", "customDays": 2,
               "reportItems": [{"tag": "a", "enabled": true}, {"tag": "gone", "enabled": true}]},
              {"reportName": "two", "frequency": "weekly", "customDays": -4, "pastDataDays": 900,
               "recipientEmails": " t@example.com ", "reportItems": [{"tag": "b", "enabled": true}]}],
            "AiReportEmail": "kept@example.com", "AiReportFrequency": "Daily"})");
        settings.insert("AiReportActiveName", active);
        Given(settings);
        QCOMPARE(DeleteReportSettings(*viewModel, "hist", deleted), answer);
        QTRY_VERIFY2(Mismatch(Custom(), expected).isEmpty(), qPrintable(Mismatch(Custom(), expected)));
    }

    void DeletingTheLastResetsAllButTheAccount()
    {
        Given(Json(R"({"AiReportConfigs": [{"reportName": "only", "frequency": "Monthly"}],
                        "AiReportActiveName": "only", "AiReportFrequency": "Monthly", "AiReportEmail": "s@x.com",
                        "AiReportTags": ["a"]})"));
        QCOMPARE(DeleteReportSettings(*viewModel, "hist", "only"),
                 (QVariantMap{{"ok", true}, {"activeReportName", ""}}));
        const QVariantMap expected = Json(R"({"AiReportConfigs": [], "AiReportActiveName": "",
            "AiReportFrequency": "Daily", "AiReportCustomSeconds": 86400, "AiReportPastDataDays": 30,
            "AiReportTags": [], "AiReportItems": [], "AiReportLanguage": "English", "AiReportEmail": "s@x.com"})");
        QTRY_VERIFY2(Mismatch(Custom(), expected).isEmpty(), qPrintable(Mismatch(Custom(), expected)));
    }

    // A save while the protocol's database server hangs: the wizard has its
    // answer, and reads the settings back, at once; the protocol stays
    // connected with its history writer.
    void ASaveWhileTheDatabaseHangsAnswersAtOnce()
    {
        SqlTestServer server(SqlTestServer::Kind::PostgreSql);
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        GivenSql(server.Settings(server.CreateDatabase()));
        QTRY_COMPARE_WITH_TIMEOUT(Status(), ProtocolStatus::Connected, 15000);
        server.Freeze(true);
        QElapsedTimer took;
        took.start();
        QCOMPARE(SaveReportSettings(*viewModel, "hist", kSavable), (QVariantMap{{"ok", true}}));
        QCOMPARE(viewModel->getProtocolReportConfig("hist").value("activeReportName").toString(), "daily");
        QVERIFY2(took.elapsed() < 3000, qPrintable(QStringLiteral("%1 ms").arg(took.elapsed())));
        QTest::qWait(500);
        QCOMPARE(Status(), ProtocolStatus::Connected);
        server.Freeze(false);
    }

    // A protocol another client removed meanwhile: the service refuses the
    // change, and the wizard must not read it as saved.
    void ARefusedChangeIsNotSaved()
    {
        if (!attached)
            QSKIP("an in-process protocol takes every change it is handed");
        Given({});
        QVERIFY(SaveReportSettings(*viewModel, "hist", kSavable).value("ok").toBool());
        const QString empty = dir.filePath("empty.json");
        QFile file(empty);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{}");
        file.close();
        // Removed at the service; this window has not heard of it yet.
        const Outcome removed = RunKorvane({"--service", "apply", "--file", empty, "--service-endpoint",
                                            service->Endpoint()});
        QVERIFY2(removed.status == 0, qPrintable(removed.err));
        QCOMPARE(SaveReportSettings(*viewModel, "hist", With(kSavable, {{"reportName", "weekly"}})),
                 (QVariantMap{{"ok", false}, {"error", "The protocol did not accept the report settings."}}));
    }
};

QTEST_MAIN(AiReportSettingsTest)
#include "ai_report_settings_test.moc"

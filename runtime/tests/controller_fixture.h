#pragma once

// A runtime controller over a throw-away state root, with fake devices, a
// settings-file credential store and "Pass" as its one secret field.
#include "fake_protocol.h"
#include "log_capture.h"
#include "protocol_manager.h"
#include "runtime_controller.h"
#include "settings_credential_store.h"
#include "test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ControllerTest {

using TestSupport::WaitUntil;

inline QJsonObject FakeEntry(const QJsonObject& settings = {}, int status = -1)
{
    QJsonObject entry{{"Type", FakeProtocol::kTypeName},
                      {"Icon", "fake.svg"},
                      {"CustomData", settings},
                      {"Tags", QJsonArray{QJsonObject{{"Name", "x"}, {"CustomData", QJsonObject{}}}}}};
    if (status >= 0)
        entry.insert("Status", status);
    return entry;
}

inline QJsonObject ReadJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeProtocol::ClearJournal();
        LogCapture::Clear();
        paths = runtime::ServicePaths::UnderRoot(root.path());
        secretSettings = std::make_unique<QSettings>(root.filePath("secrets.ini"), QSettings::IniFormat);
        store = std::make_shared<SettingsCredentialStore>(secretSettings.get());
        controller = MakeController();
    }

    void TearDown() override
    {
        controller.reset();
        EXPECT_TRUE(WaitUntil([] { return FakeProtocol::LiveCount() == 0; }, 10000));
    }

    std::unique_ptr<runtime::RuntimeController> MakeController()
    {
        AuthHandlerOptions options;
        options.settings = std::make_unique<QSettings>(root.filePath("session.ini"), QSettings::IniFormat);
        options.credentialStore = store;
        return std::make_unique<runtime::RuntimeController>(std::move(options));
    }

    void AttachStores(runtime::RuntimeController& target)
    {
        target.AttachConfigurationStore(paths);
        target.AttachCredentialStore(store, runtime::SecretFieldCatalog{{"Pass"}});
    }

    QJsonObject SavedProtocols() { return ReadJsonFile(paths.ConfigurationFile()).value("protocols").toObject(); }

    QString LiveSetting(const QString& protocol, const QString& key)
    {
        const auto value = FakeProtocol::Query(protocol, [key](FakeProtocol& fake) {
            return fake.Data().customData.value(key);
        });
        return value ? value->toString() : QString();
    }

    QTemporaryDir root;
    runtime::ServicePaths paths;
    std::unique_ptr<QSettings> secretSettings;
    std::shared_ptr<SettingsCredentialStore> store;
    std::unique_ptr<runtime::RuntimeController> controller;
};

}  // namespace ControllerTest

using ControllerTest::ControllerFixture;
using ControllerTest::FakeEntry;
using ControllerTest::ReadJsonFile;
using TestSupport::WaitUntil;

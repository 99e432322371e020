#include "controller_fixture.h"

#include <QSignalSpy>

#include <functional>
#include <vector>

using runtime::RuntimeController;
using SaveOutcome = runtime::ConfigurationStore::SaveResult::Outcome;

namespace {

QJsonObject CustomData(const QJsonObject& entry)
{
    return entry.value("CustomData").toObject();
}

}  // namespace

TEST_F(ControllerFixture, UpsertsOfOneTurnMakeOneSaveAndOneRevision)
{
    AttachStores(*controller);
    QSignalSpy revisions(controller.get(), &RuntimeController::configurationRevisionChanged);
    ASSERT_TRUE(controller->UpsertProtocol("", "a", FakeEntry()).ok);
    ASSERT_TRUE(controller->UpsertProtocol("", "b", FakeEntry()).ok);
    ASSERT_TRUE(WaitUntil([&] { return revisions.count() >= 1; }));
    TestSupport::Spin(100);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(revisions.at(0).at(0).toULongLong(), 1u);
    EXPECT_EQ(controller->ConfigurationRevision(), 1u);
    EXPECT_EQ(SavedProtocols().keys(), QStringList({"a", "b"}));

    // Nothing changed since: unforced saves write nothing, a forced one keeps
    // the revision and tells nobody.
    const RuntimeController::SaveResult unchanged = controller->SaveConfiguration(false);
    EXPECT_EQ(unchanged.outcome, SaveOutcome::Unchanged);
    EXPECT_EQ(unchanged.revision, 1u);
    const RuntimeController::SaveResult forced = controller->SaveConfiguration(true);
    EXPECT_EQ(forced.outcome, SaveOutcome::Saved);
    EXPECT_EQ(forced.revision, 1u);
    EXPECT_EQ(revisions.count(), 1);
}

TEST_F(ControllerFixture, SecretsAreMaskedRedactedKeptWhenMaskedAndNeverWrittenInClear)
{
    AttachStores(*controller);
    QSignalSpy revisions(controller.get(), &RuntimeController::configurationRevisionChanged);
    ASSERT_TRUE(controller->UpsertProtocol("", "m", FakeEntry({{"Pass", "s3cret"}, {"User", "u"}})).ok);
    ASSERT_TRUE(WaitUntil([&] { return revisions.count() == 1; }));

    const QJsonObject listed = controller->ProtocolsSnapshot().at(0).toObject();
    EXPECT_EQ(listed.value("Name").toString(), "m");
    EXPECT_EQ(listed.value("Status").toInt(-1), 0);
    EXPECT_EQ(CustomData(listed).value("Pass").toString(), "********");

    const QJsonObject saved = CustomData(SavedProtocols().value("m").toObject());
    const QString reference = saved.value("Pass").toObject().value("secretRef").toString();
    EXPECT_FALSE(reference.isEmpty());
    EXPECT_EQ(store->Get("config/" + reference), std::optional<QString>("s3cret"));
    QFile file(paths.ConfigurationFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret"));

    const QJsonObject redacted = CustomData(controller->RedactedConfiguration().value("m").toObject());
    EXPECT_EQ(redacted.value("Pass").toObject().value("secretRef").toString(), reference);

    // The list entry sent back unchanged keeps the secret and its reference.
    QJsonObject edited = listed;
    QJsonObject settings = CustomData(edited);
    settings.insert("User", "v");
    edited.insert("CustomData", settings);
    ASSERT_TRUE(controller->UpsertProtocol("m", "m", edited).ok);
    ASSERT_TRUE(WaitUntil([&] { return revisions.count() == 2; }));
    EXPECT_EQ(LiveSetting("m", "Pass"), "s3cret");
    EXPECT_EQ(LiveSetting("m", "User"), "v");
    EXPECT_EQ(CustomData(SavedProtocols().value("m").toObject()).value("Pass").toObject().value("secretRef"),
              reference);
}

// A secret stays stored while the saved file or its last-known-good copy
// refers to it, and goes with the save after that.
TEST_F(ControllerFixture, SecretsNoSavedCopyRefersToAnyMoreAreRemoved)
{
    AttachStores(*controller);
    const auto storedSecrets = [&] {
        QStringList secrets;
        for (const QString& key : store->Keys()) {
            if (key.startsWith("config/"))
                secrets << store->Get(key).value_or(QString());
        }
        secrets.sort();
        return secrets;
    };
    const auto apply = [&](const QString& secret) {
        return controller->ApplyConfiguration({{"m", FakeEntry({{"Pass", secret}})}}).outcome;
    };
    ASSERT_EQ(apply("one"), ReplaceResult::Applied);
    ASSERT_EQ(apply("two"), ReplaceResult::Applied);
    EXPECT_EQ(storedSecrets(), (QStringList{"one", "two"}));
    ASSERT_EQ(apply("three"), ReplaceResult::Applied);
    EXPECT_EQ(storedSecrets(), (QStringList{"three", "two"}));
    // Without secrets any more: the copy still refers to the last one.
    ASSERT_EQ(controller->ApplyConfiguration({{"m", FakeEntry()}}).outcome, ReplaceResult::Applied);
    EXPECT_EQ(storedSecrets(), QStringList{"three"});
    ASSERT_EQ(controller->ApplyConfiguration({{"n", FakeEntry()}}).outcome, ReplaceResult::Applied);
    EXPECT_EQ(storedSecrets(), QStringList());
}

TEST_F(ControllerFixture, UpsertRefusalsChangeNothingLiveOrOnDisk)
{
    AttachStores(*controller);
    QSignalSpy revisions(controller.get(), &RuntimeController::configurationRevisionChanged);
    ASSERT_TRUE(controller->UpsertProtocol("", "a", FakeEntry({{"Pass", "p"}})).ok);
    ASSERT_TRUE(controller->UpsertProtocol("", "b", FakeEntry()).ok);
    ASSERT_TRUE(WaitUntil([&] { return revisions.count() == 1; }));
    const QByteArray fileBefore = [&] {
        QFile file(paths.ConfigurationFile());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    const QJsonObject liveBefore = controller->Protocols()->GetJsonConfig();

    QJsonObject unsupported = FakeEntry();
    unsupported.insert("Type", "Teleporter");
    struct Case {
        QString previous;
        QString name;
        QJsonObject entry;
        QString message;
    };
    const QList<Case> cases = {
        {"", "", FakeEntry(), "a protocol needs a name"},
        {"ghost", "ghost", FakeEntry(), "protocol 'ghost' does not exist"},
        {"a", "b", FakeEntry(), "a protocol called 'b' already exists"},
        {"", "a", FakeEntry(), "a protocol called 'a' already exists"},
        {"", "c", unsupported, "protocol 'c' has unsupported type 'Teleporter'"},
    };
    for (const Case& c : cases) {
        const RuntimeController::ChangeResult result = controller->UpsertProtocol(c.previous, c.name, c.entry);
        EXPECT_FALSE(result.ok) << c.message.toStdString();
        EXPECT_EQ(result.message, c.message);
    }
    EXPECT_EQ(controller->SetProtocolConnected("ghost", true).message, "protocol 'ghost' does not exist");
    TestSupport::Spin(100);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(controller->Protocols()->GetJsonConfig(), liveBefore);
    QFile file(paths.ConfigurationFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), fileBefore);
}

TEST_F(ControllerFixture, NewProtocolConnectsByStatusAndAnUpdateKeepsIdAndConnection)
{
    ASSERT_TRUE(controller->UpsertProtocol("", "on", FakeEntry({}, 1)).ok);
    ASSERT_TRUE(controller->UpsertProtocol("", "off", FakeEntry({}, 0)).ok);
    ASSERT_TRUE(WaitUntil([] { return FakeProtocol::CountEvents("on", "connect") == 1; }));
    TestSupport::Spin(50);
    EXPECT_EQ(FakeProtocol::CountEvents("off", "connect"), 0);

    const QString id = controller->Protocols()->GetJsonConfig().value("on").toObject().value("Id").toString();
    EXPECT_FALSE(id.isEmpty());
    ASSERT_TRUE(controller->UpsertProtocol("on", "renamed", FakeEntry({{"Extra", "1"}}, 0)).ok);
    ASSERT_TRUE(WaitUntil([&] { return controller->Protocols()->NameExists("renamed"); }));
    EXPECT_TRUE(WaitUntil([&] { return LiveSetting("renamed", "Extra") == "1"; }));
    const QJsonObject renamed = controller->Protocols()->GetJsonConfig().value("renamed").toObject();
    EXPECT_EQ(renamed.value("Id").toString(), id);
    EXPECT_TRUE(WaitUntil([&] { return controller->Health().connected == 1; }));
}

TEST_F(ControllerFixture, ApplyingTheLiveSetIsUnchangedAndStillPersisted)
{
    AttachStores(*controller);
    const QJsonObject configuration{{"a", FakeEntry({{"Pass", "p"}})}};
    const ReplaceResult first = controller->ApplyConfiguration(configuration);
    EXPECT_EQ(first.outcome, ReplaceResult::Applied);
    EXPECT_EQ(controller->ConfigurationRevision(), 1u);
    // The live set in the manager's own form: unchanged, and saved in that
    // form once; the same again writes nothing.
    const QJsonObject same = controller->Protocols()->GetJsonConfig();
    const ReplaceResult second = controller->ApplyConfiguration(same);
    EXPECT_EQ(second.outcome, ReplaceResult::Unchanged);
    EXPECT_EQ(second.summaries.keys(), QStringList({"a"}));
    const quint64 revision = controller->ConfigurationRevision();
    EXPECT_EQ(controller->ApplyConfiguration(same).outcome, ReplaceResult::Unchanged);
    EXPECT_EQ(controller->ConfigurationRevision(), revision);

    QJsonObject broken = configuration;
    QJsonObject entry = FakeEntry();
    entry.insert("Type", "Teleporter");
    broken.insert("b", entry);
    const ReplaceResult rejected = controller->ApplyConfiguration(broken);
    EXPECT_EQ(rejected.outcome, ReplaceResult::Rejected);
    EXPECT_FALSE(controller->Protocols()->NameExists("b"));
}

TEST_F(ControllerFixture, ApplyWhoseSaveFailsStaysLiveAndRemovesTheNewSecrets)
{
    // The configuration directory cannot be made below a regular file.
    QFile blocker(root.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    runtime::ServicePaths blocked = paths;
    blocked.configDirectory = root.filePath("blocker/config");
    controller->AttachConfigurationStore(blocked);
    controller->AttachCredentialStore(store, runtime::SecretFieldCatalog{{"Pass"}});
    const ReplaceResult result = controller->ApplyConfiguration({{"a", FakeEntry({{"Pass", "p"}})}});
    EXPECT_EQ(result.outcome, ReplaceResult::NotPersisted);
    EXPECT_TRUE(result.message.startsWith("cannot create")) << result.message.toStdString();
    EXPECT_TRUE(controller->Protocols()->NameExists("a"));
    for (const QString& key : store->Keys())
        EXPECT_FALSE(key.startsWith("config/")) << key.toStdString();
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to save configuration"), 1);
}

TEST_F(ControllerFixture, ImportsAddProtocolsAndBadFilesImportNothing)
{
    ASSERT_TRUE(controller->UpsertProtocol("", "kept", FakeEntry()).ok);
    const QString good = root.filePath("good.json");
    const QString array = root.filePath("array.json");
    for (const auto& [path, bytes] :
         {std::pair{good, QJsonDocument(QJsonObject{{"imported", FakeEntry()}}).toJson()},
          std::pair{array, QByteArray("[1, 2]")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    EXPECT_EQ(controller->ImportConfigFromPath(array), QVariantMap());
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to load JSON object from file. Invalid JSON format"), 1);
    EXPECT_EQ(controller->ImportConfigFromPath(root.filePath("missing.json")), QVariantMap());
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to open file for reading"), 1);

    const QVariantMap imported = controller->ImportConfigFromPath(good);
    EXPECT_EQ(imported.value("imported").toMap().value("type").toString(), FakeProtocol::kTypeName);
    // The icon the device will show, not the one the file named.
    EXPECT_EQ(imported.value("imported").toMap().value("icon").toString(), "qrc:/images/images/fake_device.png");
    EXPECT_TRUE(controller->Protocols()->NameExists("kept"));

    EXPECT_TRUE(controller->ImportProtocols({}).ok);
    QJsonObject entry = FakeEntry();
    entry.insert("Type", "Teleporter");
    EXPECT_FALSE(controller->ImportProtocols({{"x", entry}}).ok);
    EXPECT_TRUE(controller->ImportProtocols({{"y", FakeEntry()}}).ok);
    EXPECT_EQ(controller->Protocols()->GetProtocolCount(), 3);
}

TEST_F(ControllerFixture, MachineConfigurationLoadsFromTheStore)
{
    EXPECT_EQ(controller->LoadMachineConfiguration().message, "no configuration store attached");
    AttachStores(*controller);
    RuntimeController::LoadOutcome none = controller->LoadMachineConfiguration();
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.loaded);
    EXPECT_EQ(none.revision, 0u);
    EXPECT_EQ(none.message, QString());

    ASSERT_TRUE(controller->UpsertProtocol("", "a", FakeEntry({{"Pass", "p"}})).ok);
    ASSERT_TRUE(WaitUntil([&] { return controller->ConfigurationRevision() == 1; }));
    controller.reset();
    ASSERT_TRUE(WaitUntil([] { return FakeProtocol::LiveCount() == 0; }));

    controller = MakeController();
    AttachStores(*controller);
    const RuntimeController::LoadOutcome loaded = controller->LoadMachineConfiguration();
    EXPECT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.loaded);
    EXPECT_EQ(loaded.revision, 1u);
    EXPECT_EQ(LiveSetting("a", "Pass"), "p");
    EXPECT_EQ(controller->SaveConfiguration(false).outcome, SaveOutcome::Unchanged);
}

TEST_F(ControllerFixture, UnusableConfigurationWithoutCopyFailsTheLoad)
{
    AttachStores(*controller);
    QDir().mkpath(paths.configDirectory);
    QFile file(paths.ConfigurationFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{broken");
    file.close();
    const RuntimeController::LoadOutcome outcome = controller->LoadMachineConfiguration();
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.loaded);
    EXPECT_TRUE(outcome.message.endsWith("and no last-known-good copy")) << outcome.message.toStdString();
}

// Whatever an apply with an answer limit accepts can be read back, secrets
// as references and the listing's names and states included, within it.
TEST_F(ControllerFixture, WhatAnApplyAcceptsFitsItsAnswerLimitWhenReadBack)
{
    AttachStores(*controller);
    QJsonObject protocols;
    for (int n = 0; n < 20; ++n)
        protocols.insert(QStringLiteral("device %1").arg(n), FakeEntry({{"Pass", "s"}, {"Note", QString(n * 10, 'n')}}));
    qint64 accepted = 0;
    for (qint64 limit = 1000; limit < 200000 && accepted == 0; limit += 100) {
        const ReplaceResult result = controller->ApplyConfiguration(protocols, limit);
        if (result.outcome == ReplaceResult::Rejected)
            ASSERT_EQ(result.message, QStringLiteral("the configuration would be %1 bytes; the service answers at most %2")
                                          .arg(result.message.section(' ', 4, 4))
                                          .arg(limit));
        else
            accepted = limit;
    }
    ASSERT_GT(accepted, 0);
    const auto answerBytes = [](const QJsonValue& protocols) {
        const QJsonObject answer{{"v", 1}, {"id", QString(128, 'i')}, {"ok", true},
                                 {"result", QJsonObject{{"revision", 1}, {"protocols", protocols}}}};
        return 4 + QJsonDocument(answer).toJson(QJsonDocument::Compact).size();
    };
    EXPECT_LE(answerBytes(controller->RedactedConfiguration()), accepted);
    EXPECT_LE(answerBytes(controller->ProtocolsSnapshot()), accepted);
}

// A single protocol added, grown or imported is refused, like an apply, when
// the live set would then no longer read back within the answer limit; the
// live set stays as it was. Within the limit the same change is made.
TEST_F(ControllerFixture, ChangesOfSomeProtocolsKeepTheSetWithinTheAnswerLimit)
{
    AttachStores(*controller);
    ASSERT_TRUE(controller->UpsertProtocol("", "a", FakeEntry({{"Note", QString(200, 'a')}})).ok);
    const qint64 limit = 2000;
    const QJsonObject big = FakeEntry({{"Note", QString(int(limit), 'b')}});
    const QJsonObject small = FakeEntry({{"Note", "s"}});
    using Change = std::function<RuntimeController::ChangeResult(const QJsonObject& entry, qint64 limit)>;
    const std::vector<std::pair<const char*, Change>> changes{
        {"import", [&](const QJsonObject& entry, qint64 bytes) {
             return controller->ImportProtocols(QJsonObject{{"b", entry}}, bytes);
         }},
        {"upsert of a new protocol", [&](const QJsonObject& entry, qint64 bytes) {
             return controller->UpsertProtocol("", "b", entry, bytes);
         }},
        {"upsert of an existing one", [&](const QJsonObject& entry, qint64 bytes) {
             return controller->UpsertProtocol("a", "a", entry, bytes);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        const QJsonObject before = controller->Protocols()->GetJsonConfig();
        const RuntimeController::ChangeResult refused = change(big, limit);
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.message.startsWith("the configuration would be ")) << refused.message.toStdString();
        EXPECT_TRUE(refused.message.endsWith(QStringLiteral(" bytes; the service answers at most %1").arg(limit)))
            << refused.message.toStdString();
        EXPECT_EQ(controller->Protocols()->GetJsonConfig(), before);
        EXPECT_TRUE(change(small, limit).ok);
        controller->RemoveProtocol("b");
    }
}

TEST_F(ControllerFixture, ListingKeptPerEntryReadsAsAFreshlyWrittenOne)
{
    AttachStores(*controller);
    const auto fresh = [&] { return QJsonDocument(controller->ProtocolsSnapshot()).toJson(QJsonDocument::Compact); };
    const auto listing = [&] { return controller->ListingWriter()->Write(controller->SnapshotForListing()); };
    const auto upsert = [&](const QString& previous, const QString& name, const QJsonObject& settings) {
        return [=, this] { return controller->UpsertProtocol(previous, name, FakeEntry(settings)).ok; };
    };
    struct Step {
        const char* what;
        std::function<bool()> change;
    };
    const std::vector<Step> steps{
        {"empty", [] { return true; }},
        {"added", upsert("", "b", {{"Pass", "one"}, {"User", "u"}})},
        {"added before and after it", [&] {
             return upsert("", "a", {{"User", "v"}})() && upsert("", QString::fromUtf8("\xC3\xA9t\xC3\xA9"), {})();
         }},
        {"secret changed", upsert("b", "b", {{"Pass", "two"}, {"User", "u"}})},
        {"secret given back masked", upsert("b", "b", {{"Pass", "********"}, {"User", "w"}})},
        {"secret cleared", upsert("b", "b", {{"Pass", ""}, {"User", "w"}})},
        {"renamed", upsert("a", "c", {{"User", "v"}})},
        {"connected", [&] { return controller->SetProtocolConnected("c", true).ok; }},
        {"removed", [&] {
             controller->RemoveProtocol("b");
             return true;
         }},
        {"added again under the removed name", upsert("", "b", {{"Pass", "three"}})},
        {"unchanged", [] { return true; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.change());
        // Connecting settles on the protocol's own thread.
        ASSERT_TRUE(WaitUntil([&] { return listing() == fresh(); })) << fresh().toStdString();
        EXPECT_FALSE(listing().contains("three"));
    }
}

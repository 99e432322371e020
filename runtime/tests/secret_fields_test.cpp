#include "configuration_store.h"
#include "machine_credential_store.h"
#include "secret_fields.h"
#include "temp_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <gtest/gtest.h>

using runtime::SecretFieldCatalog;

namespace {

QJsonObject Json(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QJsonValue Setting(const QJsonObject& protocols, const char* protocol, const char* key)
{
    return protocols.value(protocol).toObject().value("CustomData").toObject().value(key);
}

QString RefOf(const QJsonObject& protocols, const char* protocol, const char* key)
{
    return Setting(protocols, protocol, key).toObject().value("secretRef").toString();
}

const SecretFieldCatalog kCatalogue{{"Pass", "AiApiKey"}};

// Persists a live map the way the runtime does: extract, save, prune.
class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = runtime::CreateMachineCredentialStore(paths.stateDirectory, nullptr);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->Set("auth/refreshToken", "account-token"));
    }

    QJsonObject Persist(const QJsonObject& live, bool force = false)
    {
        QJsonObject copy = live;
        QString error;
        EXPECT_TRUE(runtime::ExtractSecrets(copy, kCatalogue, *store, &error,
                                            configuration->LastSavedSecretReferences(), nullptr))
            << error.toStdString();
        EXPECT_NE(configuration->Save(copy, force).outcome, runtime::ConfigurationStore::SaveResult::Outcome::Failed);
        runtime::PruneUnreferencedSecrets(copy, *store, configuration->LastKnownGoodSecretReferences());
        return copy;
    }

    QStringList ConfigKeys() const { return store->Keys().filter(QRegularExpression("^config/")); }

    TempRoot root;
    runtime::ServicePaths paths = runtime::ServicePaths::UnderRoot(root.Path());
    std::unique_ptr<runtime::ConfigurationStore> configuration = std::make_unique<runtime::ConfigurationStore>(paths);
    std::unique_ptr<CredentialStore> store;
};

}  // namespace

TEST(SecretFieldCatalog, TakesExactPasswordEchoesWithKeys)
{
    const auto catalogue = SecretFieldCatalog::FromFormConfigs({
        Json(R"({"fields": [{"key": "Pass", "echo": "password"}, {"key": "User"},
                            {"key": "Loud", "echo": "Password"}, {"key": "", "echo": "password"},
                            {"echo": "password"}, 7]})"),
        Json(R"({"fields": [{"key": "AiApiKey", "echo": "password"}]})"),
        Json(R"({"fields": "none"})"),
    });
    EXPECT_EQ(catalogue.keys, (QSet<QString>{"Pass", "AiApiKey"}));

    TempRoot root;
    EXPECT_TRUE(SecretFieldCatalog::FromFormConfigDirectory(root.Path("absent")).keys.isEmpty());
    WriteAll(root.Path("a.json"), R"({"fields": [{"key": "Token", "echo": "password"}]})");
    WriteAll(root.Path("broken.json"), "{");
    WriteAll(root.Path("other.txt"), R"({"fields": [{"key": "Ignored", "echo": "password"}]})");
    EXPECT_EQ(SecretFieldCatalog::FromFormConfigDirectory(root.Path()).keys, QSet<QString>{"Token"});
}

TEST_F(SecretsTest, SecretsLeaveTheConfigurationAndAreReusedWhileUnchanged)
{
    const QJsonObject live = Json(R"({
        "Broker": {"Id": "b1", "CustomData": {"User": "u", "Pass": "p4ss-w0rd-text", "Empty": "", "Port": 1}},
        "Db": {"Id": "d1", "CustomData": {"Pass": "", "AiApiKey": "sk-key-text"}},
        "Numeric": {"Id": "n1", "CustomData": {"Pass": 1234}}})");
    const QJsonObject saved = Persist(live);

    const QString ref = RefOf(saved, "Broker", "Pass");
    const QStringList parts = ref.split('/');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], "b1");
    EXPECT_EQ(parts[1], "Pass");
    EXPECT_FALSE(QUuid::fromString(parts[2]).isNull());
    EXPECT_EQ(parts[2], parts[2].toLower());
    EXPECT_EQ(store->Get("config/" + ref), QString("p4ss-w0rd-text"));
    EXPECT_EQ(Setting(saved, "Db", "Pass"), QJsonValue(""));
    // A number under a secret key (a file written by hand, or by an older
    // version) is a secret too, kept as its text.
    EXPECT_EQ(store->Get("config/" + RefOf(saved, "Numeric", "Pass")), QString("1234"));
    EXPECT_EQ(Setting(saved, "Broker", "User"), QJsonValue("u"));
    EXPECT_EQ(ConfigKeys().size(), 3);

    for (const QString& file : {paths.ConfigurationFile(), paths.stateDirectory + "/credentials.keychain"}) {
        const QByteArray bytes = ReadAll(file);
        EXPECT_FALSE(bytes.contains("p4ss-w0rd-text")) << file.toStdString();
        EXPECT_FALSE(bytes.contains("sk-key-text")) << file.toStdString();
        EXPECT_FALSE(bytes.contains("1234")) << file.toStdString();
    }

    // The same live map again: references reused, the store file not rewritten.
    const QByteArray sealed = ReadAll(paths.stateDirectory + "/credentials.keychain");
    const QJsonObject again = Persist(live, true);
    EXPECT_EQ(again, saved);
    EXPECT_EQ(ReadAll(paths.stateDirectory + "/credentials.keychain"), sealed);

    QJsonObject resolved = again;
    QStringList missing;
    runtime::ResolveSecrets(resolved, *store, &missing);
    QJsonObject asText = live;
    asText["Numeric"] = Json(R"({"Id": "n1", "CustomData": {"Pass": "1234"}})");
    EXPECT_EQ(resolved, asText);
    EXPECT_TRUE(missing.isEmpty());
}

TEST_F(SecretsTest, ChangedSecretGetsANewReferenceAndTheOldOneGoesWithTheLastCopyThatNamesIt)
{
    QJsonObject live = Json(R"({"M": {"Id": "m", "CustomData": {"Pass": "first"}}})");
    const QString oldKey = "config/" + RefOf(Persist(live), "M", "Pass");

    live = Json(R"({"M": {"Id": "m", "CustomData": {"Pass": "second"}}})");
    const QString newKey = "config/" + RefOf(Persist(live), "M", "Pass");
    EXPECT_NE(newKey, oldKey);
    // The last-known-good copy still names the old secret.
    EXPECT_EQ(store->Get(oldKey), QString("first"));
    EXPECT_EQ(store->Get(newKey), QString("second"));

    Persist(live, true);  // the copy now holds the second save
    EXPECT_FALSE(store->Get(oldKey));
    EXPECT_EQ(ConfigKeys(), QStringList{newKey});
    EXPECT_EQ(store->Get("auth/refreshToken"), QString("account-token"));

    // A new identifier stores the secret anew; the old entries go in turn.
    live = Json(R"({"M": {"Id": "renamed", "CustomData": {"Pass": "second"}}})");
    const QString movedKey = "config/" + RefOf(Persist(live), "M", "Pass");
    EXPECT_TRUE(movedKey.startsWith("config/renamed/Pass/"));
    Persist(live, true);
    EXPECT_EQ(ConfigKeys(), QStringList{movedKey});
}

// After a restart the store holds the loaded map packed: the references it
// keeps of it are all a save reads, and they still name the stored secrets.
TEST_F(SecretsTest, ReferencesOfTheLoadedMapAreReusedAndPrunedAfterARestart)
{
    QJsonArray big;
    for (int i = 0; i < 500; ++i)
        big.append(QJsonObject{{"tag", QString("t%1").arg(i)}, {"enabled", i % 2 == 0}});
    QJsonObject live = Json(R"({"M": {"Id": "m", "CustomData": {"Pass": "first", "User": "u"}},
                                "N": {"Id": "n", "CustomData": {"AiApiKey": "key"}},
                                "Plain": {"Id": "p", "CustomData": {"Port": 1}}})");
    QJsonObject m = live.value("M").toObject();
    QJsonObject settings = m.value("CustomData").toObject();
    settings.insert("Items", big);
    m.insert("CustomData", settings);
    live.insert("M", m);
    const QJsonObject saved = Persist(live);
    const QString firstKey = "config/" + RefOf(saved, "M", "Pass");

    const auto restart = [&] {
        configuration = std::make_unique<runtime::ConfigurationStore>(paths);
        ASSERT_EQ(configuration->Load().source, runtime::ConfigurationStore::LoadResult::Source::Active);
    };
    restart();
    EXPECT_EQ(configuration->LastSavedSecretReferences(),
              Json(R"({"M": {"Id": "m", "CustomData": {"Pass": {"secretRef": ")" + RefOf(saved, "M", "Pass").toUtf8() +
                   R"("}}}, "N": {"Id": "n", "CustomData": {"AiApiKey": {"secretRef": ")" +
                   RefOf(saved, "N", "AiApiKey").toUtf8() + R"("}}}})"));
    const QByteArray sealed = ReadAll(paths.stateDirectory + "/credentials.keychain");
    EXPECT_EQ(Persist(live, true), saved);
    EXPECT_EQ(ReadAll(paths.stateDirectory + "/credentials.keychain"), sealed);

    // A changed secret after a restart: the old one stays while the copy
    // names it, and goes with the next save.
    restart();
    settings.insert("Pass", "second");
    m.insert("CustomData", settings);
    live.insert("M", m);
    const QString secondKey = "config/" + RefOf(Persist(live), "M", "Pass");
    EXPECT_NE(secondKey, firstKey);
    EXPECT_EQ(store->Get(firstKey), QString("first"));
    restart();
    Persist(live, true);
    EXPECT_FALSE(store->Get(firstKey));
    EXPECT_EQ(store->Get(secondKey), QString("second"));
    EXPECT_EQ(ConfigKeys().size(), 2);
}

TEST_F(SecretsTest, ExtractionStopsAtTheFirstFailureAndListsWhatItTried)
{
    QJsonObject noId = Json(R"({"A": {"Id": "a", "CustomData": {"Pass": "x"}},
                               "B": {"CustomData": {"Pass": "y"}}})");
    QString error;
    QStringList written;
    EXPECT_FALSE(runtime::ExtractSecrets(noId, kCatalogue, *store, &error, {}, &written));
    EXPECT_EQ(error, "protocol has no stable id for secret 'Pass'");
    EXPECT_TRUE(Setting(noId, "A", "Pass").isObject());      // processed before the stop
    EXPECT_EQ(Setting(noId, "B", "Pass"), QJsonValue("y"));  // never written back
    EXPECT_EQ(written.size(), 1);

    // A store whose file no longer decrypts refuses every write.
    WriteAll(paths.stateDirectory + "/credentials.keychain", "KVCRED01 but not ours");
    QJsonObject live = Json(R"({"P": {"Id": "p", "CustomData": {"AiApiKey": "k", "Pass": "v"}}})");
    written.clear();
    EXPECT_FALSE(runtime::ExtractSecrets(live, kCatalogue, *store, &error, {}, &written));
    EXPECT_EQ(error, "cannot store secret 'p/AiApiKey'");
    // The new secrets go to the store together: both were tried, neither is there.
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(written[0].startsWith("config/p/AiApiKey/"));
    EXPECT_TRUE(written[1].startsWith("config/p/Pass/"));
    for (const QString& key : written)
        EXPECT_FALSE(store->Get(key));
}

// Counts the changes made to the store it hands on to.
class CountingStore final : public CredentialStore {
public:
    explicit CountingStore(CredentialStore& real) : real(real) {}
    std::optional<QString> Get(const QString& key) const override { return real.Get(key); }
    bool Set(const QString& key, const QString& value) override { return ++changes, real.Set(key, value); }
    bool Remove(const QString& key) override { return ++changes, real.Remove(key); }
    QStringList Keys() const override { return real.Keys(); }
    bool SetAll(const QList<std::pair<QString, QString>>& entries) override
    {
        return ++changes, real.SetAll(entries);
    }
    bool RemoveAll(const QStringList& keys) override { return ++changes, real.RemoveAll(keys); }

    CredentialStore& real;
    int changes = 0;
};

TEST_F(SecretsTest, AWholeConfigurationsSecretsAreStoredAndPrunedInOneChangeOfTheStore)
{
    // The service's store rewrites, encrypts and syncs its file for every
    // change: one per secret held an apply of 80 protocols for 40 ms.
    const auto configuration = [](const char* generation) {
        QJsonObject protocols;
        for (int p = 0; p < 40; ++p) {
            const QString name = QStringLiteral("P%1").arg(p);
            protocols.insert(name, QJsonObject{{"Id", name},
                                               {"CustomData", QJsonObject{{"Pass", name + generation},
                                                                          {"AiApiKey", name + "-key" + generation}}}});
        }
        return protocols;
    };
    CountingStore counting(*store);
    for (const char* generation : {"-first", "-second", "-third"}) {
        QJsonObject live = configuration(generation);
        QString error;
        counting.changes = 0;
        ASSERT_TRUE(runtime::ExtractSecrets(live, kCatalogue, counting, &error,
                                            this->configuration->LastSavedSecretReferences(), nullptr));
        EXPECT_EQ(counting.changes, 1) << generation;
        ASSERT_NE(this->configuration->Save(live, false).outcome,
                  runtime::ConfigurationStore::SaveResult::Outcome::Failed);
        counting.changes = 0;
        runtime::PruneUnreferencedSecrets(live, counting, this->configuration->LastKnownGoodSecretReferences());
        EXPECT_LE(counting.changes, 1) << generation;
        EXPECT_EQ(store->Get("config/" + RefOf(live, "P39", "Pass")), QString("P39") + generation);
    }
    // The third save pruned the first set's 80, which neither the live set
    // nor the last-known-good one names any more.
    EXPECT_EQ(ConfigKeys().size(), 160);
}

TEST_F(SecretsTest, ResolveReportsMissingSecretsAsEmpty)
{
    QJsonObject protocols = Json(R"({"P": {"Id": "p", "CustomData": {
        "Pass": {"secretRef": "p/Pass/gone"}, "Other": {"nested": 1}, "User": "u"}}, "Bare": {"Id": "q"}})");
    QStringList missing;
    runtime::ResolveSecrets(protocols, *store, &missing);
    EXPECT_EQ(protocols, Json(R"({"P": {"Id": "p", "CustomData": {"Pass": "", "Other": {"nested": 1}, "User": "u"}},
                                  "Bare": {"Id": "q"}})"));
    EXPECT_EQ(missing, QStringList{"p/Pass/gone"});
}

TEST_F(SecretsTest, RedactNeverShowsAValue)
{
    const QJsonObject live = Json(R"({"P": {"Id": "p", "CustomData": {"Pass": "same", "AiApiKey": "changed"}}})");
    const QJsonObject saved = Persist(live);
    QJsonObject edited = Json(R"({"P": {"Id": "p", "CustomData": {"Pass": "same", "AiApiKey": "edited", "User": "u"}}})");

    QJsonObject withStore = edited;
    runtime::RedactSecrets(withStore, kCatalogue, saved, store.get());
    EXPECT_EQ(RefOf(withStore, "P", "Pass"), RefOf(saved, "P", "Pass"));
    EXPECT_EQ(RefOf(withStore, "P", "AiApiKey"), "p/AiApiKey");
    EXPECT_EQ(Setting(withStore, "P", "User"), QJsonValue("u"));

    QJsonObject withoutStore = edited;
    runtime::RedactSecrets(withoutStore, kCatalogue, saved, nullptr);
    EXPECT_EQ(RefOf(withoutStore, "P", "Pass"), "p/Pass");
}

TEST(SecretMask, MaskAndRestore)
{
    QJsonObject protocols = Json(R"({"P": {"Id": "p", "CustomData": {"Pass": "secret", "AiApiKey": "", "User": "u"}},
                                     "Typed": {"Id": "t", "CustomData": {"Pass": 987654321, "AiApiKey": true}},
                                     "NoSettings": {"Id": "q"}})");
    runtime::MaskSecrets(protocols, kCatalogue);
    EXPECT_EQ(protocols, Json(R"({"P": {"Id": "p", "CustomData": {"Pass": "********", "AiApiKey": "", "User": "u"}},
                                  "Typed": {"Id": "t", "CustomData": {"Pass": "********", "AiApiKey": "********"}},
                                  "NoSettings": {"Id": "q"}})"));

    const QJsonObject current = Json(R"({"Id": "p", "CustomData": {"Pass": "secret", "AiApiKey": 5}})");
    struct Case {
        const char* sent;
        QJsonValue kept;
    };
    const Case cases[] = {
        {"********", "secret"},   // untouched mask keeps the stored secret
        {"*******", "*******"},   // seven asterisks are a new password
        {"*********", "*********"},
        {"typed", "typed"},
    };
    for (const Case& c : cases) {
        QJsonObject entry{{"Id", "p"}, {"CustomData", QJsonObject{{"Pass", c.sent}, {"AiApiKey", "********"}}}};
        runtime::RestoreMaskedSecrets(entry, current, kCatalogue);
        EXPECT_EQ(Setting(QJsonObject{{"P", entry}}, "P", "Pass"), c.kept) << c.sent;
        // The live entry holds a number there, which the mask stood for.
        EXPECT_EQ(Setting(QJsonObject{{"P", entry}}, "P", "AiApiKey"), QJsonValue("5")) << c.sent;
    }
}

TEST_F(SecretsTest, PruneKeepsAccountKeysAndSecretsTheLastCopyNames)
{
    ASSERT_TRUE(store->Set("config/a/Pass/1", "in the saved map"));
    ASSERT_TRUE(store->Set("config/a/Pass/0", "in the copy"));
    ASSERT_TRUE(store->Set("config/stale", "nobody"));
    ASSERT_TRUE(store->Set("Config/other-case", "not ours to prune"));
    runtime::PruneUnreferencedSecrets(Json(R"({"A": {"CustomData": {"Pass": {"secretRef": "a/Pass/1"}}}})"), *store,
                                      Json(R"({"A": {"CustomData": {"Pass": {"secretRef": "a/Pass/0"}}}})"));
    QStringList keys = store->Keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"Config/other-case", "auth/refreshToken", "config/a/Pass/0", "config/a/Pass/1"}));
}
